-- Demo cadastre generator: an invented city around 7.49E 9.06N.
--
-- Run by scripts/demo after db/schema.sql, in the same transaction, on empty
-- tables. psql variables give the size:
--   blocks_x, blocks_y   city blocks east-west and north-south
--   zone_blocks          a cadastral zone is zone_blocks x zone_blocks blocks
--   district_zones       a district is district_zones x district_zones zones
--   lga_districts_x/_y   a local government area is lga_districts_x x _y districts
-- blocks_x must divide by zone_blocks * district_zones * lga_districts_x (and
-- likewise for y).
--
-- A block holds two rows of five plots (25 m frontage, 35 m deep) facing the
-- roads north and south of it; roads are 20 m wide. Plot corners form a lattice
-- per block with up to 1.2 m of jitter, so neighbours share their corner beacons
-- and no corner is quite square; a third of the plots have an extra beacon on
-- their street front. Each plot's ring runs clockwise from its south-west
-- corner. All "random" values come from hashes of ids: the same size always
-- gives the same data.

SET LOCAL client_min_messages = warning;
SET LOCAL jit = off;   -- compiling these one-off statements costs more than running them

-- Progress for a person watching a long load: one line as each step starts,
-- with the time since the load began. psql's \echo writes to its standard
-- output, which scripts/demo shows for the large size only (steps 1 and 10 are
-- its own).
CREATE FUNCTION pg_temp.demo_step(step int, what text) RETURNS text
    LANGUAGE sql VOLATILE
    AS $$ SELECT format('demo: [%s/10] %s (%s s)', step, what,
                        round(extract(epoch FROM clock_timestamp() - now()))) $$;

-- A value in [0, 1] determined by n.
CREATE FUNCTION pg_temp.demo_rand(n bigint) RETURNS double precision
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    AS $$ SELECT (hashint8(n) & 1048575) / 1048575.0 $$;

CREATE TEMP TABLE demo_cfg ON COMMIT DROP AS
SELECT s.*,
       s.cols * s.w + s.road AS px,                             -- block pitch east-west
       s.rows * s.d + s.road AS py,                             -- block pitch north-south
       (s.cols + 1) * (s.rows + 1) + s.rows * s.cols AS maxb,   -- beacon ids per block
       833783.0 - s.nx * (s.cols * s.w + s.road) / 2.0 AS x0,   -- city centred on 7.49E
       1012784.0 - s.ny * (s.rows * s.d + s.road) / 2.0 AS y0   -- and 9.06N
FROM (SELECT :blocks_x::int AS nx, :blocks_y::int AS ny, :zone_blocks::int AS zb,
             :district_zones::int AS dz, :lga_districts_x::int AS lx,
             :lga_districts_y::int AS ly, 5 AS cols, 2 AS rows, 25.0::float8 AS w,
             35.0::float8 AS d, 20.0::float8 AS road, 1.2::float8 AS jit) s;

DO $$
DECLARE c demo_cfg%ROWTYPE;
BEGIN
    SELECT * INTO c FROM demo_cfg;
    IF c.nx % (c.zb * c.dz * c.lx) <> 0 OR c.ny % (c.zb * c.dz * c.ly) <> 0 THEN
        RAISE EXCEPTION 'demo size: blocks % x % do not split into zones/districts/LGAs',
            c.nx, c.ny;
    END IF;
END $$;

-- Rectangle around block columns [bx0, bx1) and rows [by0, by1), on road centre lines.
CREATE FUNCTION pg_temp.demo_area(bx0 int, by0 int, bx1 int, by1 int) RETURNS geometry
    LANGUAGE sql STABLE
    AS $$
        SELECT ST_Multi(ST_MakeEnvelope(c.x0 + bx0 * c.px - c.road / 2, c.y0 + by0 * c.py - c.road / 2,
                                        c.x0 + bx1 * c.px - c.road / 2, c.y0 + by1 * c.py - c.road / 2,
                                        3857))
        FROM demo_cfg c
    $$;

SELECT pg_temp.demo_step(2, 'administrative areas') AS demo_line \gset
\echo :demo_line

-- Administrative areas ------------------------------------------------------

CREATE TEMP TABLE demo_zone ON COMMIT DROP AS
SELECT z.*,
       (z.uy / c.dz) * (c.nx / c.zb / c.dz) + z.ux / c.dz + 1 AS district_id,
       (z.uy % c.dz) * c.dz + z.ux % c.dz + 1 AS zone_no
FROM demo_cfg c,
     LATERAL (SELECT ux, uy, uy * (c.nx / c.zb) + ux + 1 AS zone_id
              FROM generate_series(0, c.nx / c.zb - 1) ux,
                   generate_series(0, c.ny / c.zb - 1) uy) z;

CREATE TEMP TABLE demo_district ON COMMIT DROP AS
SELECT d.*,
       (d.vy / c.ly) * (c.nx / c.zb / c.dz / c.lx) + d.vx / c.lx + 1 AS lga_id,
       (ARRAY['Ka', 'Lo', 'Mi', 'Na', 'Ro', 'Su', 'Te', 'Wa', 'Yi', 'Zu'])[(d.district_id - 1) % 10 + 1]
           || (ARRAY['bara', 'dun', 'gida', 'koro', 'lami', 'mata', 'nasa', 'rumi', 'tawa',
                     'yelwa'])[(d.district_id - 1) / 10 % 10 + 1]
           || CASE WHEN d.district_id > 100 THEN ' ' || ((d.district_id - 1) / 100 + 1) ELSE '' END
           AS name
FROM demo_cfg c,
     LATERAL (SELECT vx, vy, vy * (c.nx / c.zb / c.dz) + vx + 1 AS district_id
              FROM generate_series(0, c.nx / c.zb / c.dz - 1) vx,
                   generate_series(0, c.ny / c.zb / c.dz - 1) vy) d;

INSERT INTO "GIS"."LGAs" ("id", "name", "geometry")
SELECT l.lga_id,
       (ARRAY['Korvu Municipal', 'Gwandara', 'Kaduna Hills', 'Rafin Zaki', 'Sabon Tudu',
              'Tafa', 'Jere', 'Kubwa'])[(l.lga_id - 1) % 8 + 1]
           || CASE WHEN l.lga_id > 8 THEN ' ' || ((l.lga_id - 1) / 8 + 1) ELSE '' END,
       pg_temp.demo_area(l.wx * c.lx * c.dz * c.zb, l.wy * c.ly * c.dz * c.zb,
                         (l.wx + 1) * c.lx * c.dz * c.zb, (l.wy + 1) * c.ly * c.dz * c.zb)
FROM demo_cfg c,
     LATERAL (SELECT wx, wy, wy * (c.nx / c.zb / c.dz / c.lx) + wx + 1 AS lga_id
              FROM generate_series(0, c.nx / c.zb / c.dz / c.lx - 1) wx,
                   generate_series(0, c.ny / c.zb / c.dz / c.ly - 1) wy) l
ORDER BY l.lga_id;

INSERT INTO "GIS"."Districts" ("id", "name", "lga_id", "geometry")
SELECT d.district_id, d.name, d.lga_id,
       pg_temp.demo_area(d.vx * c.dz * c.zb, d.vy * c.dz * c.zb,
                         (d.vx + 1) * c.dz * c.zb, (d.vy + 1) * c.dz * c.zb)
FROM demo_cfg c, demo_district d
ORDER BY d.district_id;

CREATE TEMP TABLE demo_zone_name ON COMMIT DROP AS
SELECT z.zone_id,
       upper(left(d.name, 3))
           || CASE WHEN d.district_id > 100 THEN ((d.district_id - 1) / 100 + 1)::text ELSE '' END
           || lpad(z.zone_no::text, 2, '0') AS name
FROM demo_zone z JOIN demo_district d USING (district_id);

INSERT INTO "GIS"."CadZones" ("id", "name", "district_id", "geometry")
SELECT z.zone_id, n.name, z.district_id,
       pg_temp.demo_area(z.ux * c.zb, z.uy * c.zb, (z.ux + 1) * c.zb, (z.uy + 1) * c.zb)
FROM demo_cfg c, demo_zone z JOIN demo_zone_name n USING (zone_id)
ORDER BY z.zone_id;

SELECT pg_temp.demo_step(3, format('plot layout: %s blocks, %s plots',
                                   to_char(nx * ny, 'FM999,999,999'),
                                   to_char(nx * ny * cols * rows, 'FM999,999,999'))) AS demo_line
FROM demo_cfg \gset
\echo :demo_line

-- Blocks, beacons and plots ---------------------------------------------------

CREATE TEMP TABLE demo_block ON COMMIT DROP AS
SELECT gx, gy, gy * c.nx + gx + 1 AS block_id,
       c.x0 + gx * c.px AS ox, c.y0 + gy * c.py AS oy,
       (gy / c.zb) * (c.nx / c.zb) + gx / c.zb + 1 AS zone_id,
       (gy % c.zb) * c.zb + gx % c.zb AS block_in_zone
FROM demo_cfg c, generate_series(0, c.nx - 1) gx, generate_series(0, c.ny - 1) gy;

-- Lattice corners: local number k = j * (cols + 1) + i.
CREATE TEMP TABLE demo_corner ON COMMIT DROP AS
SELECT (b.block_id - 1) * c.maxb + k + 1 AS beacon_id,
       b.ox + i * c.w + c.jit * (2 * pg_temp.demo_rand((b.block_id - 1) * c.maxb + k) - 1) AS x,
       b.oy + j * c.d + c.jit * (2 * pg_temp.demo_rand(-((b.block_id - 1) * c.maxb + k) - 1) - 1) AS y
FROM demo_cfg c, demo_block b, generate_series(0, c.cols) i, generate_series(0, c.rows) j,
     LATERAL (SELECT j * (c.cols + 1) + i AS k) kk;

-- Plots: row r = 0 faces the road to the south, r = rows - 1 the road to the north.
CREATE TEMP TABLE demo_plot ON COMMIT DROP AS
SELECT (b.block_id - 1) * c.cols * c.rows + r * c.cols + i + 1 AS plot_id,
       b.block_id, b.gx, b.gy, b.zone_id, b.block_in_zone, r, i,
       (i + b.gx + b.gy + r) % 3 = 0 AS has_front_beacon
FROM demo_cfg c, demo_block b, generate_series(0, c.rows - 1) r, generate_series(0, c.cols - 1) i;

-- Extra street-front beacons: local number (cols + 1) * (rows + 1) + r * cols + i,
-- somewhere in the middle of the front edge and slightly off the straight line.
INSERT INTO demo_corner (beacon_id, x, y)
SELECT (p.block_id - 1) * c.maxb + (c.cols + 1) * (c.rows + 1) + p.r * c.cols + p.i + 1,
       a.x + t * (e.x - a.x),
       a.y + t * (e.y - a.y) + 0.8 * (2 * pg_temp.demo_rand(p.plot_id * 7 + 3) - 1)
FROM demo_cfg c
JOIN demo_plot p ON p.has_front_beacon
CROSS JOIN LATERAL (SELECT CASE WHEN p.r = 0 THEN 0 ELSE c.rows END AS j,
                           0.35 + 0.3 * pg_temp.demo_rand(p.plot_id * 7 + 1) AS t) f
JOIN demo_corner a ON a.beacon_id = (p.block_id - 1) * c.maxb + f.j * (c.cols + 1) + p.i + 1
JOIN demo_corner e ON e.beacon_id = (p.block_id - 1) * c.maxb + f.j * (c.cols + 1) + p.i + 2;

ANALYZE demo_corner;
ANALYZE demo_plot;

SELECT pg_temp.demo_step(4, format('beacons: %s', to_char(count(*), 'FM999,999,999'))) AS demo_line
FROM demo_corner \gset
\echo :demo_line

INSERT INTO "GIS"."BEACON" ("ID", "BEACON_NO", "STATUS", "REMARK", "GEOMETRY")
SELECT k.beacon_id,
       'PB ' || k.beacon_id,
       CASE WHEN r1 < 0.02 THEN NULL WHEN r1 < 0.90 THEN 'Intact'
            WHEN r1 < 0.96 THEN 'Disturbed' ELSE 'Missing' END,
       CASE WHEN r2 < 0.80 THEN NULL WHEN r2 < 0.90 THEN 'Concrete pillar'
            WHEN r2 < 0.96 THEN 'Iron pin' ELSE 'Re-established' END,
       ST_SetSRID(ST_MakePoint(k.x, k.y), 3857)
FROM demo_corner k,
     LATERAL (SELECT pg_temp.demo_rand(k.beacon_id * 11 + 1) AS r1,
                     pg_temp.demo_rand(k.beacon_id * 11 + 2) AS r2) r
ORDER BY k.beacon_id;

SELECT pg_temp.demo_step(5, 'plot rings') AS demo_line \gset
\echo :demo_line

-- Corners of each plot in ring order (clockwise from the south-west corner);
-- the front beacon sits between NW and NE on the north side, after SE on the south.
CREATE TEMP TABLE demo_ring ON COMMIT DROP AS
SELECT q.plot_id, row_number() OVER (PARTITION BY q.plot_id ORDER BY q.ord) AS pos, q.beacon_id,
       k.x, k.y
FROM (SELECT p.plot_id, v.ord,
             (p.block_id - 1) * c.maxb + (p.r + v.dj) * (c.cols + 1) + p.i + v.di + 1 AS beacon_id
      FROM demo_cfg c, demo_plot p,
           (VALUES (10, 0, 0), (20, 0, 1), (40, 1, 1), (50, 1, 0)) v (ord, di, dj)
      UNION ALL
      SELECT p.plot_id, CASE WHEN p.r = 0 THEN 60 ELSE 30 END,
             (p.block_id - 1) * c.maxb + (c.cols + 1) * (c.rows + 1) + p.r * c.cols + p.i + 1
      FROM demo_cfg c, demo_plot p
      WHERE p.has_front_beacon) q
JOIN demo_corner k USING (beacon_id);

SELECT pg_temp.demo_step(6, format('plots: %s, the longest step',
                                   to_char(count(*), 'FM999,999,999'))) AS demo_line
FROM demo_plot \gset
\echo :demo_line

-- Land uses: one general use per block, a detailed use per plot.
INSERT INTO "GIS"."LAND_PURPOSE" ("GENERAL_LU", "DETAIL_LU", "DESCRIPTION")
VALUES ('Residential', 'Detached House', 'Single family dwelling'),
       ('Residential', 'Semi-Detached House', 'Two dwellings sharing one wall'),
       ('Residential', 'Terrace Housing', 'Row of attached dwellings'),
       ('Residential', 'Block of Flats', 'Multi-storey dwellings'),
       ('Commercial', 'Shop', 'Retail'),
       ('Commercial', 'Office', 'Offices'),
       ('Commercial', 'Hotel', 'Lodging'),
       ('Commercial', 'Filling Station', 'Fuel retail'),
       ('Institutional', 'School', 'Primary or secondary school'),
       ('Institutional', 'Clinic', 'Health centre'),
       ('Institutional', 'Place of Worship', NULL),
       ('Industrial', 'Workshop', 'Light industry'),
       ('Industrial', 'Warehouse', 'Storage'),
       ('Mixed Use', 'Shops with Flats', 'Retail below, dwellings above'),
       ('Recreational', 'Park', NULL),
       ('Recreational', 'Sports Ground', NULL);

CREATE TEMP TABLE demo_use ON COMMIT DROP AS
SELECT u.general, u.lo, u.hi,
       (SELECT array_agg("DETAIL_LU" ORDER BY "ID") FROM "GIS"."LAND_PURPOSE"
        WHERE "GENERAL_LU" = u.general) AS details
FROM (VALUES ('Residential', 0.00, 0.60), ('Commercial', 0.60, 0.75),
             ('Institutional', 0.75, 0.85), ('Industrial', 0.85, 0.92),
             ('Mixed Use', 0.92, 0.97), ('Recreational', 0.97, 1.01)) u (general, lo, hi);

-- Street names shared by the road geometry and the plot addresses.
CREATE FUNCTION pg_temp.demo_street(g int, east_west boolean) RETURNS text
    LANGUAGE sql IMMUTABLE
    AS $$
        SELECT (ARRAY['Market', 'Mosque', 'Station', 'Hospital', 'Unity', 'Liberty', 'Palace',
                      'River', 'Garden', 'Church', 'School', 'Airport', 'Emir', 'Lagos', 'Kano',
                      'Zaria', 'Bauchi', 'Jos', 'Ibadan', 'Enugu', 'Sokoto', 'Katsina', 'Yola',
                      'Minna', 'Lokoja', 'Makurdi', 'Ilorin', 'Owerri', 'Calabar', 'Benue',
                      'Niger', 'Gongola', 'Sardauna', 'Independence', 'Freedom', 'Harmony',
                      'Kofar', 'Tudun', 'Gidan', 'Sabon'])[(CASE WHEN east_west THEN g ELSE g * 7 + 3 END) % 40 + 1]
               || CASE WHEN east_west THEN ' Street' ELSE ' Avenue' END
    $$;

INSERT INTO "GIS"."PLOT" ("ID", "PLOT_NO", "STATUS", "AREA_SYSTEM", "GENERAL_LU", "CADZONE",
                          "DETAIL_LU", "file_no", "SURVEYED_BY", "ADDRESS", "PLAN_LAYOUT_NO",
                          "GEOMETRY")
SELECT p.plot_id,
       CASE WHEN r.n1 < 0.01 THEN NULL
            ELSE (p.block_in_zone * c.cols * c.rows + p.r * c.cols + p.i + 1)::text END,
       CASE WHEN r.n2 < 0.03 THEN NULL WHEN r.n2 < 0.45 THEN 'Allocated'
            WHEN r.n2 < 0.80 THEN 'Developed' WHEN r.n2 < 0.90 THEN 'Under Development'
            WHEN r.n2 < 0.98 THEN 'Vacant' ELSE 'Revoked' END,
       round(ST_Area(g.geom)::numeric, 2)::float8,
       CASE WHEN r.n3 < 0.01 THEN NULL ELSE u.general END,
       n.name,
       CASE WHEN r.n3 < 0.01 THEN NULL
            ELSE u.details[1 + floor(r.n4 * cardinality(u.details) * 0.999)::int] END,
       CASE WHEN r.n5 < 0.04 THEN NULL
            ELSE 'KLR/' || (1988 + p.plot_id % 36) || '/' || lpad(p.plot_id::text, 6, '0') END,
       CASE WHEN r.n6 < 0.05 THEN NULL
            ELSE (ARRAY['Surv. A. O. Bello', 'Surv. C. N. Eze', 'Surv. M. A. Garba',
                        'Surv. F. I. Okonkwo', 'Surv. R. T. Adamu', 'Surv. H. K. Yakubu',
                        'Surv. J. P. Danjuma', 'Surv. E. B. Nwosu'])[1 + floor(r.n6 * 7.999)::int] END,
       CASE WHEN r.n7 < 0.03 THEN NULL
            WHEN r.n7 < 0.05 THEN ''
            WHEN r.n7 < 0.10 THEN lower(a.address)
            ELSE a.address END,
       CASE WHEN r.n8 < 0.10 THEN NULL
            ELSE 'TPL/' || n.name || '/' || lpad((p.block_in_zone + 1)::text, 2, '0') END,
       g.geom
FROM demo_cfg c
JOIN demo_plot p ON true
JOIN demo_zone_name n USING (zone_id)
CROSS JOIN LATERAL (SELECT pg_temp.demo_rand(p.plot_id * 13 + 1) AS n1,
                           pg_temp.demo_rand(p.plot_id * 13 + 2) AS n2,
                           pg_temp.demo_rand(p.plot_id * 13 + 3) AS n3,
                           pg_temp.demo_rand(p.plot_id * 13 + 4) AS n4,
                           pg_temp.demo_rand(p.plot_id * 13 + 5) AS n5,
                           pg_temp.demo_rand(p.plot_id * 13 + 6) AS n6,
                           pg_temp.demo_rand(p.plot_id * 13 + 7) AS n7,
                           pg_temp.demo_rand(p.plot_id * 13 + 8) AS n8,
                           pg_temp.demo_rand(p.block_id * 17 + 5) AS nb) r
JOIN demo_use u ON r.nb >= u.lo AND r.nb < u.hi
CROSS JOIN LATERAL (SELECT ((p.gx * c.cols + p.i) * 2 + 1 + p.r) || ' '
                           || pg_temp.demo_street(p.gy + p.r, true) AS address) a
JOIN (SELECT plot_id,
             ST_SetSRID(ST_MakePolygon(ST_AddPoint(l.line, ST_StartPoint(l.line))), 3857) AS geom
      FROM (SELECT plot_id, ST_MakeLine(array_agg(ST_MakePoint(x, y) ORDER BY pos)) AS line
            FROM demo_ring GROUP BY plot_id) l) g USING (plot_id)
ORDER BY p.plot_id;

SELECT pg_temp.demo_step(7, format('boundary legs: %s', to_char(count(*), 'FM999,999,999')))
           AS demo_line
FROM demo_ring \gset
\echo :demo_line

-- One leg per ring position, in ring order; length and bearing from the beacons.
INSERT INTO "GIS"."BOUNDARY" ("ID", "PLOTID", "BEACON1ID", "LENGTH", "ANGLEDEG", "ANGLEMIN")
SELECT row_number() OVER (ORDER BY l.plot_id, l.pos), l.plot_id, l.beacon_id,
       round(sqrt(l.dx * l.dx + l.dy * l.dy)::numeric, 2)::float8,
       m.minutes / 60, m.minutes % 60
FROM (SELECT plot_id, pos, beacon_id,
             coalesce(lead(x) OVER w, first_value(x) OVER w) - x AS dx,
             coalesce(lead(y) OVER w, first_value(y) OVER w) - y AS dy
      FROM demo_ring
      WINDOW w AS (PARTITION BY plot_id ORDER BY pos)) l,
     LATERAL (SELECT (round(degrees(atan2(l.dx, l.dy)) * 60)::int + 21600) % 21600 AS minutes) m
ORDER BY l.plot_id, l.pos;

SELECT pg_temp.demo_step(8, 'roads') AS demo_line \gset
\echo :demo_line

-- Roads on the centre lines between blocks, one per street per cadastral zone.
INSERT INTO "GIS"."ROAD" ("ID", "ROAD_NAME", "ROAD_TYPE", "GEOMETRY")
SELECT row_number() OVER (ORDER BY s.east_west DESC, s.g, s.seg) AS id,
       CASE WHEN pg_temp.demo_rand((s.g * 1000 + s.seg) * 2 + s.east_west::int) < 0.05 THEN NULL
            ELSE pg_temp.demo_street(s.g, s.east_west) END,
       CASE WHEN s.g % 4 = 0 THEN 'Arterial' WHEN s.g % 2 = 0 THEN 'Collector' ELSE 'Local' END,
       s.geom
FROM (SELECT true AS east_west, g, seg,
             ST_SetSRID(ST_MakeLine(
                 ST_MakePoint(c.x0 + seg * c.zb * c.px - c.road / 2, c.y0 + g * c.py - c.road / 2),
                 ST_MakePoint(c.x0 + (seg + 1) * c.zb * c.px - c.road / 2, c.y0 + g * c.py - c.road / 2)),
                 3857) AS geom
      FROM demo_cfg c, generate_series(0, c.ny) g, generate_series(0, c.nx / c.zb - 1) seg
      UNION ALL
      SELECT false, g, seg,
             ST_SetSRID(ST_MakeLine(
                 ST_MakePoint(c.x0 + g * c.px - c.road / 2, c.y0 + seg * c.zb * c.py - c.road / 2),
                 ST_MakePoint(c.x0 + g * c.px - c.road / 2, c.y0 + (seg + 1) * c.zb * c.py - c.road / 2)),
                 3857)
      FROM demo_cfg c, generate_series(0, c.nx) g, generate_series(0, c.ny / c.zb - 1) seg) s;

SELECT pg_temp.demo_step(9, 'sequences, then commit') AS demo_line \gset
\echo :demo_line

-- Let later inserts (tests, edits) continue after the generated ids.
SELECT setval(pg_get_serial_sequence('"GIS"."LGAs"', 'id'), (SELECT max("id") FROM "GIS"."LGAs"));
SELECT setval(pg_get_serial_sequence('"GIS"."Districts"', 'id'), (SELECT max("id") FROM "GIS"."Districts"));
SELECT setval(pg_get_serial_sequence('"GIS"."CadZones"', 'id'), (SELECT max("id") FROM "GIS"."CadZones"));
SELECT setval(pg_get_serial_sequence('"GIS"."PLOT"', 'ID'), (SELECT max("ID") FROM "GIS"."PLOT"));
SELECT setval(pg_get_serial_sequence('"GIS"."BEACON"', 'ID'), (SELECT max("ID") FROM "GIS"."BEACON"));
SELECT setval(pg_get_serial_sequence('"GIS"."BOUNDARY"', 'ID'), (SELECT max("ID") FROM "GIS"."BOUNDARY"));
SELECT setval(pg_get_serial_sequence('"GIS"."ROAD"', 'ID'), (SELECT max("ID") FROM "GIS"."ROAD"));
