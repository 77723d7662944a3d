// Access to the korvu-server under test: its address comes from KORVU_URL,
// which the ctest wrapper sets after starting the server.

export const KORVU_URL = process.env.KORVU_URL ?? 'http://127.0.0.1:8000';
export const ARTIFACT_DIR = process.env.CLIENT_ARTIFACT_DIR ?? process.cwd();

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * GET a path of the server. The server counts requests per client address in
 * one-second windows; a 429 is waited out once, as a polite client would.
 */
export async function get(path) {
    for (let attempt = 0; ; ++attempt) {
        const response = await fetch(KORVU_URL + path);
        if (response.status !== 429 || attempt > 0) {
            return response;
        }
        await response.arrayBuffer();
        await sleep(1100);
    }
}

/** GET a JSON answer; fails on any status but 200. */
export async function getJson(path) {
    const response = await get(path);
    const text = await response.text();
    if (response.status !== 200) {
        throw new Error(`GET ${path}: ${response.status} ${text}`);
    }
    return JSON.parse(text);
}

/** Empties the server's tile cache so that the next tiles come from the database. */
export async function invalidateAllTiles() {
    const response = await fetch(`${KORVU_URL}/gis/cache/invalidate/all`, { method: 'POST' });
    const text = await response.text();
    if (response.status !== 200) {
        throw new Error(`cache invalidation: ${response.status} ${text}`);
    }
}
