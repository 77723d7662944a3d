// Web Mercator tile arithmetic of the XYZ scheme, written out here so that the
// client tests do not take it from the server they check.

const EARTH_HALF_CIRCUMFERENCE = 20037508.342789244;

/** Tile column and row that hold a point given in EPSG:3857 metres. */
export function tileOfMercator(z, mx, my) {
    const size = (2 * EARTH_HALF_CIRCUMFERENCE) / 2 ** z;
    const last = 2 ** z - 1;
    const x = Math.floor((mx + EARTH_HALF_CIRCUMFERENCE) / size);
    const y = Math.floor((EARTH_HALF_CIRCUMFERENCE - my) / size);
    return { x: Math.min(Math.max(x, 0), last), y: Math.min(Math.max(y, 0), last) };
}

/** Every tile of zoom z that a box in EPSG:3857 metres touches, row by row. */
export function tilesCoveringBox(z, { minx, miny, maxx, maxy }) {
    const topLeft = tileOfMercator(z, minx, maxy);
    const bottomRight = tileOfMercator(z, maxx, miny);
    const tiles = [];
    for (let y = topLeft.y; y <= bottomRight.y; ++y) {
        for (let x = topLeft.x; x <= bottomRight.x; ++x) {
            tiles.push({ z, x, y });
        }
    }
    return tiles;
}

export const tileName = ({ z, x, y }) => `${z}/${x}/${y}`;
