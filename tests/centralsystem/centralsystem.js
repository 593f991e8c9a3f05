#!/usr/bin/env node
// A strict OCPP 1.6 central system for the tests, driven over stdin and stdout with one JSON
// object per line. It reports every handshake, frame, call, validation failure and close, and
// answers the station's calls from the answers the test has set, or asks the test.
//
// Options: --port N (0 = a free one, reported), --cert F --key F (wss), --protocol P (accept
// P whatever the station offers, on a plain ws server without OCPP; "" accepts none),
// --accept (answer every call of the station with a plain positive answer, for a manual run).
'use strict';

const fs = require('fs');
const http = require('http');
const https = require('https');
const readline = require('readline');
const { RPCServer, createRPCError } = require('ocpp-rpc');
const { WebSocketServer } = require('ws');

function option(name, fallback) {
    const at = process.argv.indexOf('--' + name);
    return at >= 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

function report(event) {
    process.stdout.write(JSON.stringify(event) + '\n');
}

const port = Number(option('port', '0'));
const cert = option('cert', null);
const key = option('key', null);
const forcedProtocol = option('protocol', null);
const acceptAll = process.argv.includes('--accept');

const httpServer = cert ? https.createServer({ cert: fs.readFileSync(cert), key: fs.readFileSync(key) })
                        : http.createServer();
httpServer.on('tlsClientError', err => report({ event: 'tlsError', message: String(err.message) }));

// Answers by action: { result } | { error: { code, description } } | { hold: true }. Without
// one the call goes to the test, which replies with "reply"; "delayMs" holds an answer back that
// long. An answer set with "answerFirst" is given to the next "times" calls of its action
// before the standing one.
const answers = new Map();
const firstAnswers = new Map();
const waiting = new Map();
let nextToken = 1;
let nextTransactionId = 1;

// The positive answer of each call a station makes, for --accept.
function acceptedAnswer(method) {
    const currentTime = new Date().toISOString();
    const accepted = { status: 'Accepted' };
    switch (method) {
    case 'BootNotification': return { status: 'Accepted', interval: 300, currentTime };
    case 'Heartbeat': return { currentTime };
    case 'Authorize': return { idTagInfo: accepted };
    case 'StartTransaction': return { transactionId: nextTransactionId++, idTagInfo: accepted };
    case 'StopTransaction': return { idTagInfo: accepted };
    case 'DataTransfer': return { status: 'UnknownVendorId' };
    default: return {};
    }
}
let current = null; // the connected station: { client } or { ws }

function onHandshake(handshake) {
    report({
        event: 'handshake',
        identity: handshake.identity,
        password: handshake.password === undefined ? null : handshake.password.toString('hex'),
        protocols: [...handshake.protocols],
        headers: handshake.headers,
    });
}

function answerCall(method, params, messageId) {
    const first = firstAnswers.get(method);
    if (first && --first.times <= 0)
        firstAnswers.delete(method);
    const answer = first || answers.get(method);
    if (answer && answer.once)
        answers.delete(method);
    if (answer && answer.hold)
        return new Promise(() => {});
    if (answer && answer.delayMs) {
        const { delayMs, ...now } = answer;
        return new Promise(resolve => setTimeout(resolve, delayMs)).then(() => {
            if (now.error)
                throw createRPCError(now.error.code, now.error.description || '', {});
            return now.result;
        });
    }
    if (answer && answer.error)
        throw createRPCError(answer.error.code, answer.error.description || '', {});
    if (answer)
        return answer.result;
    if (acceptAll)
        return acceptedAnswer(method);
    const token = nextToken++;
    return new Promise((resolve, reject) => {
        waiting.set(token, { resolve, reject });
        report({ event: 'ask', token, action: method, id: messageId, params });
    });
}

function startRpcServer() {
    const server = new RPCServer({
        protocols: ['ocpp1.6'],
        strictMode: true,
        callTimeoutMs: 60000,
        pingIntervalMs: 0,
    });
    server.auth((accept, reject, handshake) => {
        onHandshake(handshake);
        accept();
    });
    server.on('client', client => {
        current = { client };
        report({ event: 'connected', identity: client.identity, protocol: client.protocol });
        // OCPP-J: the id of a CALL differs from that of every earlier CALL on the connection.
        const callIds = new Set();
        client.on('message', ({ message, outbound }) => {
            report({ event: 'frame', outbound, text: String(message) });
            if (outbound)
                return;
            let frame = null;
            try {
                frame = JSON.parse(String(message));
            } catch (err) {
                return;
            }
            if (!Array.isArray(frame) || frame[0] !== 2)
                return;
            if (callIds.has(frame[1]))
                report({ event: 'repeatedCallId', id: frame[1], action: frame[2] });
            callIds.add(frame[1]);
        });
        client.on('strictValidationFailure', failure => report({
            event: 'strictValidationFailure',
            action: failure.method,
            id: failure.messageId,
            outbound: failure.outbound,
            isCall: failure.isCall,
            message: String(failure.error && failure.error.message),
        }));
        client.on('badMessage', ({ buffer, error }) =>
            report({ event: 'badMessage', text: String(buffer), message: String(error && error.message) }));
        client.on('close', ({ code, reason }) => {
            if (current && current.client === client)
                current = null;
            report({ event: 'closed', code, reason: String(reason) });
        });
        client.handle(({ method, params, messageId }) => answerCall(method, params, messageId));
    });
    // Pings of the station, which the socket answers itself.
    server._wss.on('connection', ws => ws.on('ping', data => report({ event: 'ping', data: String(data) })));
    httpServer.on('upgrade', server.handleUpgrade);
    return server;
}

// A server that picks its subprotocol itself, to see what the station does with one it did not
// offer; it speaks no OCPP.
function startPlainServer() {
    const wss = new WebSocketServer({
        noServer: true,
        handleProtocols: () => forcedProtocol === '' ? false : forcedProtocol,
    });
    httpServer.on('upgrade', (request, socket, head) => {
        const protocols = (request.headers['sec-websocket-protocol'] || '').split(',').map(p => p.trim()).filter(p => p);
        onHandshake({ identity: decodeURIComponent(request.url.split('/').pop()), password: undefined, protocols, headers: request.headers });
        wss.handleUpgrade(request, socket, head, ws => {
            current = { ws };
            report({ event: 'connected', identity: '', protocol: ws.protocol });
            ws.on('close', (code, reason) => report({ event: 'closed', code, reason: String(reason) }));
        });
    });
}

if (forcedProtocol === null)
    startRpcServer();
else
    startPlainServer();

function send(text) {
    if (current && current.client)
        current.client.sendRaw(text);
    else if (current && current.ws)
        current.ws.send(text);
}

const commands = {
    answer(c) {
        answers.set(c.action, c);
    },
    clearAnswer(c) {
        answers.delete(c.action);
    },
    answerFirst(c) {
        firstAnswers.set(c.action, c);
    },
    reply(c) {
        const w = waiting.get(c.token);
        if (!w)
            return;
        waiting.delete(c.token);
        if (c.error)
            w.reject(createRPCError(c.error.code, c.error.description || '', {}));
        else
            w.resolve(c.result);
    },
    async call(c) {
        if (!current || !current.client)
            return report({ event: 'callFailed', ref: c.ref, message: 'not connected' });
        try {
            const result = await current.client.call(c.action, c.params, { callTimeoutMs: c.timeoutMs || 10000 });
            report({ event: 'callResult', ref: c.ref, result });
        } catch (err) {
            report({ event: 'callFailed', ref: c.ref, code: err.rpcErrorCode || '', message: String(err.message) });
        }
    },
    sendRaw(c) {
        send(c.text);
    },
    // A text message of c.size bytes, to see the station's size limit.
    sendLarge(c) {
        send('x'.repeat(c.size));
    },
    close(c) {
        if (current && current.client)
            current.client.close({ code: c.code || 1000, force: !!c.force });
        else if (current && current.ws)
            current.ws.close(c.code || 1000);
    },
};

readline.createInterface({ input: process.stdin }).on('line', line => {
    let command;
    try {
        command = JSON.parse(line);
    } catch (err) {
        return report({ event: 'commandError', message: String(err.message) });
    }
    const handler = commands[command.cmd];
    if (!handler)
        return report({ event: 'commandError', message: 'unknown command ' + command.cmd });
    Promise.resolve(handler(command)).catch(err => report({ event: 'commandError', message: String(err.message) }));
    // In force from here on: the test waits for this before its next step.
    report({ event: 'done', seq: command.seq });
});
process.stdin.on('end', () => { if (!acceptAll) process.exit(0); });

httpServer.listen(port, '127.0.0.1', () => report({ event: 'listening', port: httpServer.address().port }));
