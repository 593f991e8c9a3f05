#!/usr/bin/env node
// A third-party MQTT client (MQTT.js) for the tests, driven over stdin and stdout with one JSON
// object per line. Commands carry a "seq"; each is answered by {"event":"done","seq",...} once
// it has taken effect (the connection settled, the SUBACK or PUBACK in, the socket written).
//
// In:  {"cmd":"connect","host","port","clientId","protocolVersion":5|4,"username","password",
//       "psk":{"identity","key"(hex)},"clean","keepalive"}
//      {"cmd":"subscribe","topic","qos","noLocal"}
//      {"cmd":"publish","topic","payload"(base64),"qos","retain"}
//      {"cmd":"disconnect"}
// Out: {"event":"connected"}, {"event":"message","topic","payload"(base64),"qos","retain"},
//      {"event":"closed"}, {"event":"error","message","code"}
//
// The client never reconnects and never queues while offline: the test decides.
'use strict';

const readline = require('readline');
const mqtt = require('mqtt');

function report(event) {
    process.stdout.write(JSON.stringify(event) + '\n');
}

function done(seq, extra) {
    report({ event: 'done', seq, ok: true, ...extra });
}

function failed(seq, error) {
    report({ event: 'done', seq, ok: false, error: String(error && error.message || error) });
}

let client = null;
// The connect command waiting for its outcome.
let pendingConnect = null;

function settleConnect(ok, error) {
    if (pendingConnect === null)
        return;
    const seq = pendingConnect;
    pendingConnect = null;
    ok ? done(seq) : failed(seq, error || 'connection closed');
}

function dropClient() {
    if (client === null)
        return;
    const old = client;
    client = null;
    old.removeAllListeners();
    old.on('error', () => {});
    old.end(true);
}

function connect(command) {
    dropClient();
    settleConnect(false, 'superseded');
    const options = {
        host: command.host || '127.0.0.1',
        port: command.port,
        clientId: command.clientId || '',
        protocolVersion: command.protocolVersion === 5 ? 5 : 4,
        clean: command.clean !== false,
        keepalive: command.keepalive || 60,
        reconnectPeriod: 0,
        connectTimeout: command.connectTimeoutMs || 5000,
        queueQoSZero: false,
        resubscribe: false,
    };
    if (command.username !== undefined)
        options.username = command.username;
    if (command.password !== undefined)
        options.password = Buffer.from(command.password, 'utf8');
    if (command.psk) {
        const key = Buffer.from(command.psk.key, 'hex');
        options.protocol = 'mqtts';
        options.rejectUnauthorized = false;
        options.ciphers = 'PSK:ECDHEPSK:DHEPSK';
        options.checkServerIdentity = () => undefined;
        options.pskCallback = () => ({ psk: key, identity: command.psk.identity });
    } else {
        options.protocol = 'mqtt';
    }
    pendingConnect = command.seq;
    const own = mqtt.connect(options);
    client = own;
    own.on('connect', connack => {
        report({ event: 'connected', sessionPresent: !!connack.sessionPresent });
        settleConnect(true);
    });
    own.on('message', (topic, payload, packet) => {
        report({
            event: 'message',
            topic,
            payload: payload.toString('base64'),
            qos: packet.qos,
            retain: !!packet.retain,
        });
    });
    own.on('error', error => {
        report({ event: 'error', message: String(error.message), code: error.code ?? null });
    });
    own.on('close', () => {
        if (client !== own)
            return;
        report({ event: 'closed' });
        settleConnect(false);
    });
}

function subscribe(command) {
    if (client === null || !client.connected)
        return failed(command.seq, 'not connected');
    const options = { qos: command.qos || 0 };
    if (command.noLocal)
        options.nl = true;
    client.subscribe(command.topic, options, (error, granted) => {
        if (error)
            return failed(command.seq, error);
        done(command.seq, { granted: (granted || []).map(g => g.qos) });
    });
}

function publish(command) {
    if (client === null || !client.connected)
        return failed(command.seq, 'not connected');
    const payload = Buffer.from(command.payload || '', 'base64');
    const options = { qos: command.qos || 0, retain: !!command.retain };
    client.publish(command.topic, payload, options, error => {
        error ? failed(command.seq, error) : done(command.seq);
    });
}

function disconnect(command) {
    if (client === null)
        return done(command.seq);
    const own = client;
    client = null;
    own.end(false, {}, () => {
        report({ event: 'closed' });
        done(command.seq);
    });
}

const handlers = { connect, subscribe, publish, disconnect };

const input = readline.createInterface({ input: process.stdin });
input.on('line', line => {
    if (line.trim() === '')
        return;
    let command;
    try {
        command = JSON.parse(line);
    } catch (error) {
        return report({ event: 'error', message: 'bad command: ' + line });
    }
    const handler = handlers[command.cmd];
    if (!handler)
        return failed(command.seq, 'unknown command ' + command.cmd);
    handler(command);
});
// The test went away: leave without a will or a lingering socket.
input.on('close', () => {
    dropClient();
    process.exit(0);
});
report({ event: 'ready' });
