// The test page's own web server: serves the page, the map library from
// node_modules and passes /gis/ through to korvu-server, so the page and its
// tiles share one origin (korvu-server sends no CORS headers).
import { createServer, request as httpRequest } from 'node:http';
import { readFile } from 'node:fs/promises';
import { basename, dirname, extname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = dirname(fileURLToPath(import.meta.url));
const PAGE_DIR = join(HERE, '..', 'page');
const MAPLIBRE_DIR = join(HERE, '..', 'node_modules', 'maplibre-gl', 'dist');

const MEDIA_TYPES = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.mjs': 'text/javascript; charset=utf-8',
    '.css': 'text/css; charset=utf-8',
    '.map': 'application/json',
};

// Files are looked up by their base name only, so no request reaches outside
// the two folders.
async function serveFile(folder, name, response) {
    const file = basename(name);
    const type = MEDIA_TYPES[extname(file)];
    if (!type || file !== name) {
        response.writeHead(404).end();
        return;
    }
    try {
        const body = await readFile(join(folder, file));
        response.writeHead(200, { 'Content-Type': type, 'Cache-Control': 'no-store' }).end(body);
    } catch {
        response.writeHead(404).end();
    }
}

/**
 * Starts the page server on a free loopback port. `gisRequests` records each
 * passed-through request: path, status and X-Cache header.
 */
export async function startPageServer(korvuUrl) {
    const upstream = new URL(korvuUrl);
    const gisRequests = [];

    const server = createServer((request, response) => {
        const path = new URL(request.url, 'http://page').pathname;
        if (path.startsWith('/gis/')) {
            const forward = httpRequest(
                {
                    host: upstream.hostname,
                    port: upstream.port,
                    method: request.method,
                    path: request.url,
                    headers: { accept: request.headers.accept ?? '*/*' },
                },
                (answer) => {
                    gisRequests.push({
                        path,
                        status: answer.statusCode,
                        cache: answer.headers['x-cache'] ?? null,
                    });
                    response.writeHead(answer.statusCode, answer.headers);
                    answer.pipe(response);
                },
            );
            forward.on('error', (error) => {
                gisRequests.push({ path, status: 502, error: error.message });
                response.writeHead(502).end(error.message);
            });
            request.pipe(forward);
        } else if (path === '/') {
            serveFile(PAGE_DIR, 'index.html', response);
        } else if (path.startsWith('/maplibre-gl/')) {
            serveFile(MAPLIBRE_DIR, path.slice('/maplibre-gl/'.length), response);
        } else {
            serveFile(PAGE_DIR, path.slice(1), response);
        }
    });

    await new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(0, '127.0.0.1', resolve);
    });
    const { port } = server.address();
    return {
        url: `http://127.0.0.1:${port}`,
        gisRequests,
        close: () => new Promise((resolve) => server.close(resolve)),
    };
}
