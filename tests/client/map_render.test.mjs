// A real map client: MapLibre GL JS in headless chromium shows plots, roads
// and beacons from korvu-server at zoom 16 over the demo cadastre.
import assert from 'node:assert/strict';
import { stat } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { openBrowser } from './lib/browser.mjs';
import { queryJson } from './lib/database.mjs';
import { ARTIFACT_DIR, KORVU_URL, getJson, invalidateAllTiles } from './lib/korvu.mjs';
import { startPageServer } from './lib/page_server.mjs';

const VIEW = { width: 1024, height: 768 };
const ZOOM = 16;
const STYLE_LAYERS = { plots: 'plots-fill', roads: 'roads-line', beacons: 'beacons-circle' };
const SCREENSHOT = join(ARTIFACT_DIR, 'client-map.png');

describe('map client at zoom 16', { timeout: 120000 }, () => {
    let pageServer;
    let browser;
    let page;
    let center;
    let mapState;
    const pageProblems = [];

    before(async () => {
        pageServer = await startPageServer(KORVU_URL);
        // The map then draws tiles just made from the database, and the centre
        // below is the current data's, not a cached answer of an earlier demo.
        await invalidateAllTiles();
        const info = await getJson('/gis/plots/');
        center = info.data.centroid_wgs84;

        browser = await openBrowser(VIEW);
        page = browser.context.pages()[0] ?? (await browser.context.newPage());
        page.on('console', (message) => {
            if (message.type() === 'error') {
                pageProblems.push(message.text());
            }
        });
        page.on('pageerror', (error) => pageProblems.push(error.message));

        const query = new URLSearchParams({ lon: center.longitude, lat: center.latitude, zoom: ZOOM });
        await page.goto(`${pageServer.url}/?${query}`);
        await page.waitForFunction(() => ['idle', 'failed'].includes(window.mapState?.phase), null, {
            timeout: 60000,
        });
        mapState = await page.evaluate(() => window.mapState);
    });

    after(async () => {
        await browser?.close();
        await pageServer?.close();
    });

    test('the map loads its tiles and settles without errors', () => {
        assert.equal(mapState.phase, 'idle', mapState.errors.join('\n'));
        assert.deepEqual(mapState.errors, []);
        assert.deepEqual(pageProblems, []);
    });

    test('every tile the map asked for was answered with a tile or no content', (t) => {
        const tileRequests = pageServer.gisRequests.filter((r) => r.path.endsWith('.pbf'));
        const answered = tileRequests.map((r) => `${r.path} ${r.status}`);
        t.diagnostic(`${tileRequests.length} tile requests: ${answered.join(', ')}`);
        const refused = tileRequests.filter((r) => r.status !== 200 && r.status !== 204);
        assert.deepEqual(refused, []);
        for (const layer of Object.keys(STYLE_LAYERS)) {
            const served = tileRequests.filter(
                (r) => r.status === 200 && r.path.startsWith(`/gis/${layer}/${ZOOM}/`),
            );
            assert.ok(served.length > 0, `no ${layer} tile of zoom ${ZOOM} was served`);
        }
    });

    test('features of plots, roads and beacons are rendered', async (t) => {
        const rendered = await page.evaluate((styleLayers) => {
            const out = {};
            for (const [layer, styleLayer] of Object.entries(styleLayers)) {
                const features = window.korvuMap.queryRenderedFeatures({ layers: [styleLayer] });
                out[layer] = {
                    count: features.length,
                    sourceLayers: [...new Set(features.map((f) => f.sourceLayer))],
                    attributes: [...new Set(features.flatMap((f) => Object.keys(f.properties)))],
                };
            }
            return out;
        }, STYLE_LAYERS);

        for (const [layer, found] of Object.entries(rendered)) {
            t.diagnostic(`${layer}: ${found.count} features rendered`);
            assert.ok(found.count > 0, `no ${layer} feature rendered`);
            assert.deepEqual(found.sourceLayers, [layer]);
            assert.ok(found.attributes.includes('ID'), `${layer} features carry no ID`);
        }
        assert.ok(rendered.plots.attributes.includes('PLOT_NO'));
        assert.ok(rendered.roads.attributes.includes('ROAD_NAME'));
        assert.ok(rendered.beacons.attributes.includes('BEACON_NO'));
    });

    // Catches misplaced geometry (a flipped row, a wrong tile origin or scale):
    // points that the database puts on a feature must hit that feature on screen.
    test('plots, roads and beacons are drawn where the database puts them', async () => {
        const centre = `ST_MakePoint(${Number(center.longitude)}, ${Number(center.latitude)})`;
        const here = `ST_Transform(ST_SetSRID(${centre}, 4326), 3857)`;
        const lonLat = (point) =>
            `ST_X(ST_Transform(${point}, 4326)) AS lon, ST_Y(ST_Transform(${point}, 4326)) AS lat`;
        const probes = {
            plots: `SELECT "ID" AS id, ${lonLat('ST_PointOnSurface("GEOMETRY")')}
                    FROM "GIS"."PLOT" ORDER BY "GEOMETRY" <-> ${here} LIMIT 5`,
            roads: `SELECT "ID" AS id, ${lonLat(`ST_ClosestPoint("GEOMETRY", ${here})`)}
                    FROM "GIS"."ROAD" ORDER BY "GEOMETRY" <-> ${here} LIMIT 3`,
            beacons: `SELECT "ID" AS id, ${lonLat('"GEOMETRY"')}
                      FROM "GIS"."BEACON" ORDER BY "GEOMETRY" <-> ${here} LIMIT 5`,
        };
        for (const [layer, sql] of Object.entries(probes)) {
            const expected = await queryJson(`SELECT json_agg(p) FROM (${sql}) p`);
            assert.ok(expected?.length > 0, `the database has no ${layer} near the centre`);
            const hits = await page.evaluate(
                ({ points, styleLayer }) =>
                    points.map(({ lon, lat }) => {
                        const { x, y } = window.korvuMap.project([lon, lat]);
                        const box = [
                            [x - 2, y - 2],
                            [x + 2, y + 2],
                        ];
                        const features = window.korvuMap.queryRenderedFeatures(box, {
                            layers: [styleLayer],
                        });
                        return [...new Set(features.map((f) => f.properties.ID))];
                    }),
                { points: expected, styleLayer: STYLE_LAYERS[layer] },
            );
            expected.forEach(({ id }, i) => {
                assert.ok(hits[i].includes(id), `${layer} ${id} not drawn at its place (found ${hits[i]})`);
            });
        }
    });

    test('a screenshot of the map is saved', async () => {
        await page.screenshot({ path: SCREENSHOT });
        const { size } = await stat(SCREENSHOT);
        assert.ok(size > 10000, `screenshot of ${size} bytes looks empty`);
    });
});
