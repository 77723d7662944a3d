// Expected values straight from PostGIS through psql, the way an operator
// would check a tile by hand. Connection settings come from the PG* variables.
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { promisify } from 'node:util';

const run = promisify(execFile);
const PSQL = process.env.PSQL ??
    (existsSync('/usr/lib/postgresql/15/bin/psql') ? '/usr/lib/postgresql/15/bin/psql' : 'psql');

/** Runs one statement that yields a single JSON value and returns it parsed. */
export async function queryJson(sql) {
    const { stdout } = await run(PSQL, ['-X', '-q', '-t', '-A', '-v', 'ON_ERROR_STOP=1', '-c', sql], {
        maxBuffer: 64 * 1024 * 1024,
    });
    return JSON.parse(stdout);
}

/** A double-quoted SQL identifier as the catalogue lists it, checked and unquoted. */
export function unquoteIdentifier(quoted) {
    const match = /^"([A-Za-z_][A-Za-z0-9_]*)"$/.exec(quoted);
    if (!match) {
        throw new Error(`not a plain quoted identifier: ${quoted}`);
    }
    return match[1];
}

/** A schema-qualified table name such as "GIS"."PLOT", checked. */
export function checkedTableName(quoted) {
    const parts = quoted.split('.');
    if (parts.length !== 2) {
        throw new Error(`not a schema-qualified table: ${quoted}`);
    }
    parts.forEach(unquoteIdentifier);
    return quoted;
}
