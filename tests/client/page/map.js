// A cadastre map as a web client shows it: plots, roads and beacons from
// korvu-server's XYZ tiles. The view comes from the query string
// (?lon=&lat=&zoom=); each source starts at its layer's minimum zoom as the
// server's layer list gives it. The page reports its state on window.mapState
// for the test that drives it.
import * as maplibregl from '/maplibre-gl/maplibre-gl.mjs';

const SHOWN_LAYERS = ['plots', 'roads', 'beacons'];

const state = { phase: 'starting', errors: [] };
window.mapState = state;

function vectorSource(layer) {
    return {
        type: 'vector',
        tiles: [`${location.origin}/gis/${layer.name}/{z}/{x}/{y}.pbf`],
        minzoom: layer.min_zoom,
        maxzoom: 20,
    };
}

function style(layers) {
    const sources = {};
    for (const name of SHOWN_LAYERS) {
        sources[name] = vectorSource(layers[name]);
    }
    return {
        version: 8,
        sources,
        layers: [
            { id: 'background', type: 'background', paint: { 'background-color': '#f4f1e8' } },
            {
                id: 'plots-fill',
                type: 'fill',
                source: 'plots',
                'source-layer': 'plots',
                paint: { 'fill-color': '#d9c89e', 'fill-opacity': 0.7 },
            },
            {
                id: 'plots-outline',
                type: 'line',
                source: 'plots',
                'source-layer': 'plots',
                paint: { 'line-color': '#7a5c2e', 'line-width': 1 },
            },
            {
                id: 'roads-line',
                type: 'line',
                source: 'roads',
                'source-layer': 'roads',
                layout: { 'line-cap': 'round' },
                paint: { 'line-color': '#c0392b', 'line-width': 4 },
            },
            {
                id: 'beacons-circle',
                type: 'circle',
                source: 'beacons',
                'source-layer': 'beacons',
                paint: {
                    'circle-radius': 3,
                    'circle-color': '#1f4e79',
                    'circle-stroke-color': '#ffffff',
                    'circle-stroke-width': 1,
                },
            },
        ],
    };
}

async function start() {
    const params = new URLSearchParams(location.search);
    const center = [Number(params.get('lon')), Number(params.get('lat'))];
    const zoom = Number(params.get('zoom') ?? 16);

    const answer = await (await fetch('/gis/layers/')).json();
    const layers = (answer.data ?? answer).layers;

    const map = new maplibregl.Map({
        container: 'map',
        style: style(layers),
        center,
        zoom,
        attributionControl: false,
        fadeDuration: 0,
        // Keeps the drawn frame readable for the screenshot.
        canvasContextAttributes: { preserveDrawingBuffer: true },
    });
    window.korvuMap = map;
    map.on('error', (event) => state.errors.push(String(event.error?.message ?? event.error)));
    map.once('load', () => {
        state.phase = 'loaded';
        map.once('idle', () => {
            state.phase = 'idle';
        });
    });
}

start().catch((error) => {
    state.errors.push(String(error?.stack ?? error));
    state.phase = 'failed';
});
