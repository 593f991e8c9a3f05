#!/usr/bin/env node
// Calls answered per second by a charge point, one call at a time, from a strict OCPP 1.6
// central system on loopback: the station controller (identity CP-1, its pid given) beside a
// charge point of the same library, a process of its own like the controller, whose handler
// answers from a table. Prints one line per row and the controller's resident memory before
// and after the load.
//   ocppcalls.js --port N --pid PID [--count N]
//   ocppcalls.js --charge-point --port N    (the reference charge point alone)
'use strict';

const { spawn } = require('child_process');
const fs = require('fs');
const { RPCServer, RPCClient } = require('ocpp-rpc');

function option(name, fallback) {
    const at = process.argv.indexOf('--' + name);
    return at >= 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}
const port = Number(option('port', '9321'));
const pid = Number(option('pid', '0'));
const count = Number(option('count', '2000'));

function residentKiB() {
    const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    return Number(/VmRSS:\s+(\d+)/.exec(status)[1]);
}
// User and system time of the controller in clock ticks (100 per second).
function cpuTicks() {
    const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
    return Number(fields[11]) + Number(fields[12]);
}
const sleep = ms => new Promise(resolve => setTimeout(resolve, ms));

const rows = [
    { name: 'GetConfiguration', method: 'GetConfiguration', params: { key: ['HeartbeatInterval'] } },
    { name: 'TriggerMessage', method: 'TriggerMessage', params: { requestedMessage: 'Heartbeat' } },
];

async function rate(client, row, n) {
    const start = process.hrtime.bigint();
    for (let i = 0; i < n; ++i)
        await client.call(row.method, row.params);
    return n / (Number(process.hrtime.bigint() - start) / 1e9);
}

async function chargePoint() {
    const reference = new RPCClient({
        endpoint: `ws://127.0.0.1:${port}`, identity: 'REF-1', protocols: ['ocpp1.6'],
        strictMode: true, reconnect: false, pingIntervalMs: 0,
    });
    reference.handle('GetConfiguration', ({ params }) => ({
        configurationKey: params.key.map(key => ({ key, readonly: false, value: '300' })),
    }));
    reference.handle('TriggerMessage', () => ({ status: 'Accepted' }));
    reference.on('close', () => process.exit());
    await reference.connect();
}

async function main() {
    const clients = new Map();
    let arrived;
    const bothArrived = new Promise(resolve => { arrived = resolve; });
    const server = new RPCServer({ protocols: ['ocpp1.6'], strictMode: true, pingIntervalMs: 0 });
    server.on('client', client => {
        client.on('strictValidationFailure', f => {
            console.error(`strictValidationFailure ${client.identity} ${f.method}: ${f.error && f.error.message}`);
            process.exitCode = 1;
        });
        client.handle('BootNotification', () => ({ status: 'Accepted', interval: 300, currentTime: new Date().toISOString() }));
        client.handle('Heartbeat', () => ({ currentTime: new Date().toISOString() }));
        client.handle(() => ({}));
        clients.set(client.identity, client);
        if (clients.has('CP-1') && clients.has('REF-1'))
            arrived();
    });
    await server.listen(port, '127.0.0.1');

    const reference = spawn(process.execPath, [__filename, '--charge-point', '--port', String(port)],
                            { stdio: 'inherit' });

    await Promise.race([bothArrived, sleep(30000).then(() => { throw new Error('the station did not connect'); })]);
    // Past the boot and its first status notifications.
    await sleep(2000);
    const idle = residentKiB();

    console.log(`${'call'.padEnd(18)} ${'calls/s Vantrel'.padStart(16)} ${'calls/s reference'.padStart(18)} ${'ratio'.padStart(7)} ${'Vantrel CPU µs/call'.padStart(12)}`);
    for (const row of rows) {
        const n = row.method === 'TriggerMessage' ? Math.min(count, 500) : count;
        // A short warm-up for each side, then the measured run.
        await rate(clients.get('CP-1'), row, 50);
        await rate(clients.get('REF-1'), row, 50);
        const ticks = cpuTicks();
        const station = await rate(clients.get('CP-1'), row, n);
        const cpuUs = (cpuTicks() - ticks) * 10000 / n;
        const ref = await rate(clients.get('REF-1'), row, n);
        console.log(`${row.name.padEnd(18)} ${station.toFixed(0).padStart(16)} ${ref.toFixed(0).padStart(18)} ${(station / ref).toFixed(2).padStart(7)} ${cpuUs.toFixed(0).padStart(12)}`);
    }
    await sleep(1000);
    const loaded = residentKiB();
    console.log(`resident memory: idle ${idle} KiB, after the load ${loaded} KiB (${(loaded / idle).toFixed(2)}x)`);
    reference.kill();
    await server.close({ force: true });
}

const failed = err => { console.error(String(err && err.message || err)); process.exit(1); };
if (process.argv.includes('--charge-point'))
    chargePoint().catch(failed);
else
    main().then(() => process.exit()).catch(failed);
