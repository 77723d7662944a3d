// The tiles of the demo cadastre at zoom 16 read by an independent decoder
// (@mapbox/vector-tile with pbf): layer names, attribute names, feature counts
// and attribute values must agree with PostGIS.
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';
import { VectorTile } from '@mapbox/vector-tile';
import { PbfReader } from 'pbf';

import { checkedTableName, queryJson, unquoteIdentifier } from './lib/database.mjs';
import { get, getJson, invalidateAllTiles } from './lib/korvu.mjs';
import { tileName, tilesCoveringBox } from './lib/tiles.mjs';

const ZOOM = 16;
const LAYERS = ['plots', 'beacons', 'roads'];
// MVT geometry types: 1 point, 2 line string, 3 polygon.
const GEOMETRY_TYPE = { plots: 3, beacons: 1, roads: 2 };
// The tile statement adds the feature's id as an attribute of this name.
const FEATURE_ID = 'feature_id';
// Plots, beacons and roads all keep their geometry in this column.
const GEOMETRY = '"GEOMETRY"';

function decode(bytes, name) {
    const tile = new VectorTile(new PbfReader(bytes));
    assert.ok(tile, `${name} does not decode`);
    return tile;
}

function featuresOf(layer) {
    const features = [];
    for (let i = 0; i < layer.length; ++i) {
        const feature = layer.feature(i);
        features.push({
            type: feature.type,
            properties: feature.properties,
            geometry: feature.loadGeometry(),
        });
    }
    return features;
}

// One row per database feature that the tile must hold: the features whose
// geometry meets the tile's envelope, with their non-null attributes.
async function expectedFeatures(layer, { z, x, y }) {
    const table = checkedTableName(layer.table);
    const columns = layer.properties.map(unquoteIdentifier);
    const fields = columns.map((c) => `'${c}', "${c}"`).join(', ');
    const envelope = `ST_TileEnvelope(${z}, ${x}, ${y})`;
    return queryJson(`
        SELECT coalesce(json_agg(json_build_object(
                   'type', ST_Dimension(${GEOMETRY}) + 1,
                   'properties', json_strip_nulls(json_build_object(${fields})))), '[]')
        FROM ${table}
        WHERE ${GEOMETRY} && ${envelope} AND ST_Intersects(${GEOMETRY}, ${envelope})`);
}

const byId = (a, b) => a.properties.ID - b.properties.ID;
const namesOf = (features) => new Set(features.flatMap((f) => Object.keys(f.properties)));

describe('tiles read by an independent decoder', { timeout: 120000 }, () => {
    let catalogue;
    let tiles;

    before(async () => {
        catalogue = (await getJson('/gis/layers/')).data.layers;
        // Every zoom-16 tile over the demo's plots.
        const extent = await queryJson(`
            SELECT json_build_object('minx', ST_XMin(e), 'miny', ST_YMin(e),
                                     'maxx', ST_XMax(e), 'maxy', ST_YMax(e))
            FROM (SELECT ST_Extent("GEOMETRY") AS e FROM "GIS"."PLOT") s`);
        tiles = tilesCoveringBox(ZOOM, extent);
        // Fresh tiles from the database, not from an earlier run's cache.
        await invalidateAllTiles();
    });

    test('the demo spans several tiles of zoom 16', () => {
        assert.ok(tiles.length >= 2 && tiles.length <= 30, `${tiles.length} tiles`);
    });

    for (const name of LAYERS) {
        test(`${name}: each tile holds exactly the database's features and attributes`, async (t) => {
            const layer = catalogue[name];
            assert.ok(layer, `${name} is not in the layer list`);
            const listed = new Set([...layer.properties.map(unquoteIdentifier), FEATURE_ID]);
            let total = 0;

            for (const tile of tiles) {
                const where = `${name} ${tileName(tile)}`;
                const response = await get(`/gis/${name}/${tileName(tile)}.pbf`);
                const bytes = new Uint8Array(await response.arrayBuffer());
                const expected = (await expectedFeatures(layer, tile)).sort(byId);

                if (expected.length === 0) {
                    assert.equal(response.status, 204, `${where}: status`);
                    continue;
                }
                assert.equal(response.status, 200, `${where}: status`);
                assert.equal(response.headers.get('content-type'), 'application/vnd.mapbox-vector-tile');

                const decoded = decode(bytes, where);
                assert.deepEqual(Object.keys(decoded.layers), [name], `${where}: layer names`);
                const features = featuresOf(decoded.layers[name]);
                assert.equal(features.length, expected.length, `${where}: feature count`);

                const attributeNames = namesOf(features);
                const expectedNames = new Set([FEATURE_ID, ...namesOf(expected)]);
                assert.deepEqual([...attributeNames].sort(), [...expectedNames].sort(), `${where}: attributes`);
                for (const attribute of attributeNames) {
                    assert.ok(listed.has(attribute), `${where}: ${attribute} is not in the layer list`);
                }

                features.sort(byId);
                features.forEach((feature, i) => {
                    const { [FEATURE_ID]: featureId, ...properties } = feature.properties;
                    assert.equal(featureId, properties.ID, `${where}: feature id`);
                    assert.deepEqual(properties, expected[i].properties, `${where}: attributes`);
                    assert.equal(feature.type, GEOMETRY_TYPE[name], `${where}: geometry type`);
                    assert.equal(feature.type, expected[i].type, `${where}: geometry type`);
                    assert.ok(feature.geometry.flat().length > 0, `${where}: empty geometry`);
                });
                total += features.length;
            }
            assert.ok(total > 0, `no ${name} feature in any tile`);
            t.diagnostic(`${total} ${name} features in ${tiles.length} tiles`);
        });
    }

    test('a tile served again from the cache is byte for byte the one first made', async () => {
        await invalidateAllTiles();
        for (const name of LAYERS) {
            let compared = false;
            for (const tile of tiles) {
                const path = `/gis/${name}/${tileName(tile)}.pbf`;
                const first = await get(path);
                const made = Buffer.from(await first.arrayBuffer());
                if (first.status !== 200) {
                    continue;
                }
                assert.equal(first.headers.get('x-cache'), null, `${path}: first answer`);
                const again = await get(path);
                const cached = Buffer.from(await again.arrayBuffer());
                assert.equal(again.status, 200, `${path}: status`);
                assert.equal(again.headers.get('x-cache'), 'HIT', `${path}: second answer`);
                assert.ok(cached.equals(made), `${path}: cached bytes differ`);
                compared = true;
                break;
            }
            assert.ok(compared, `no ${name} tile to compare`);
        }
    });
});
