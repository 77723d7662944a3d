// Debian's chromium driven by playwright-core: no browser download, a fresh
// profile per run, WebGL through SwiftShader so it renders without a GPU.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

export const CHROMIUM = process.env.KORVU_CHROMIUM ?? '/usr/bin/chromium';

const FLAGS = [
    '--headless',
    '--no-sandbox',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--use-gl=angle',
    '--use-angle=swiftshader',
    '--enable-unsafe-swiftshader',
];

/** Opens a browser context; `close()` ends the browser and removes its profile. */
export async function openBrowser({ width, height }) {
    const profile = await mkdtemp(join(tmpdir(), 'korvu-client-profile-'));
    let context;
    try {
        context = await chromium.launchPersistentContext(profile, {
            executablePath: CHROMIUM,
            headless: true,
            args: FLAGS,
            viewport: { width, height },
            timeout: 30000,
        });
    } catch (error) {
        await rm(profile, { recursive: true, force: true });
        throw error;
    }
    return {
        context,
        close: async () => {
            await context.close();
            await rm(profile, { recursive: true, force: true });
        },
    };
}
