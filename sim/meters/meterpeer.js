#!/usr/bin/env node
// Energy meters for the outlet daemon's tests: one register image per unit address, served as
// Modbus RTU slaves on one end of a socat pseudo-terminal pair (the other end linked where the
// daemon expects its line), or as a Modbus TCP server on loopback.
//
//   node meterpeer.js --rtu <device link> [--images <dir>]
//   node meterpeer.js --tcp <port> [--images <dir>]
//
// Standard input, one command a line:
//   unit <address> [<model>]          a unit with the model's image (empty without)
//   set <address> <register> <v>...   holding registers from <register> on (decimal or 0x..)
//   input <address> <register> <v>... input registers likewise
//   mode <address> ok | silent | exception <code> | badcrc | cut | padded
//   exception <address> <register> <code>  that register answers the exception (0: none)
//   silent <address> <register> <0|1>      requests touching that register get no answer
//   late <address> <register> <ms>         the next request touching that register is served
//                                     but answered <ms> late (-1: never), as by a busy meter
//   ident <address> <object id> <text>   a device identification object (function 43/14)
//   clear                             forget the recorded requests
//   session <address> <begin ms> <end ms> <record ms> [<status after end>]
//                                     a signing meter's session: 'B' at 0x7040 sets charging
//                                     status 0x7045 to 1 and OCMF state 0x7100 to 1 after
//                                     <begin ms>; 'E' sets the status to 0 (or the given one)
//                                     after <end ms>, then the record, its length at 0x7101
//                                     and state 2 after <record ms> more; 0 written to 0x7100
//                                     acknowledges
//   ocmf <address> <text>             the record's text (two bytes a register, high first)
//   ocmflength <address> <n>          the length the record announces instead (-1: its own)
// Standard output: "ready" once serving, then one line per request received:
//   request <ms since start> <unit> <function> <register> <count or value>
// and "written <unit> <register> <value>" for each register a write changed.
"use strict";

const fs = require("fs");
const path = require("path");
const readline = require("readline");
const { spawn } = require("child_process");
const ModbusRTU = require("modbus-serial");

const started = process.hrtime.bigint();
const units = new Map();

function elapsedMs() {
    return Number((process.hrtime.bigint() - started) / 1000000n);
}

function say(line) {
    process.stdout.write(line + "\n");
}

function number(text) {
    return text.startsWith("0x") || text.startsWith("0X") ? parseInt(text, 16) : parseInt(text, 10);
}

function imagesDir() {
    const at = process.argv.indexOf("--images");
    return at > 0 ? process.argv[at + 1] : path.join(__dirname, "images");
}

function addUnit(address, model) {
    const unit = { holding: new Map(), input: new Map(), mode: "ok", exceptionCode: 0,
                   registerExceptions: new Map(), silentRegisters: new Set(), late: new Map(),
                   identity: new Map() };
    if (model) {
        const image = JSON.parse(fs.readFileSync(path.join(imagesDir(), model + ".json"), "utf8"));
        for (const [kind, target] of [["holding", unit.holding], ["input", unit.input]]) {
            for (const [register, values] of Object.entries(image[kind] || {})) {
                const list = Array.isArray(values) ? values : [values];
                list.forEach((value, i) => target.set(number(register) + i, number(String(value))));
            }
        }
    }
    units.set(address, unit);
}

function modbusError(code) {
    const error = new Error("exception " + code);
    error.modbusErrorCode = code;
    return error;
}

// A promise that never settles: the request gets no answer.
const never = () => new Promise(() => {});

// The answer as it is, or promises of it that settle late or never, once.
function lateAnswer(unit, registers, answers) {
    const register = registers.find(r => unit.late.has(r));
    if (register === undefined)
        return answers;
    const ms = unit.late.get(register);
    unit.late.delete(register);
    if (ms < 0)
        return answers.map(never);
    return answers.map(answer => new Promise(resolve => setTimeout(() => resolve(answer), ms)));
}

// The values of the registers, or pending promises for a request that gets no answer; throws
// the exception a request gets instead.
function read(registers, unitID, kind) {
    const unit = units.get(unitID);
    if (!unit || registers.some(register => unit.silentRegisters.has(register)))
        return registers.map(never);
    for (const register of registers) {
        const code = unit.registerExceptions.get(register);
        if (code)
            throw modbusError(code);
    }
    if (unit.mode === "exception")
        throw modbusError(unit.exceptionCode);
    return lateAnswer(unit, registers, registers.map(register => {
        if (!unit[kind].has(register))
            throw modbusError(2);
        return unit[kind].get(register);
    }));
}

function range(first, count) {
    return Array.from({ length: count }, (_, i) => first + i);
}

const vector = {
    getHoldingRegister: (addr, unitID) => read([addr], unitID, "holding")[0],
    getMultipleHoldingRegisters: (addr, length, unitID) => read(range(addr, length), unitID, "holding"),
    getInputRegister: (addr, unitID) => read([addr], unitID, "input")[0],
    getMultipleInputRegisters: (addr, length, unitID) => read(range(addr, length), unitID, "input"),
    readDeviceIdentification: unitID => {
        const unit = units.get(unitID);
        return unit ? Object.fromEntries(unit.identity) : {};
    },
    setRegister: (addr, value, unitID) => {
        const unit = units.get(unitID);
        if (!unit || unit.silentRegisters.has(addr))
            return never();
        const code = unit.registerExceptions.get(addr);
        if (code)
            throw modbusError(code);
        if (unit.mode === "exception")
            throw modbusError(unit.exceptionCode);
        unit.holding.set(addr, value);
        say(`written ${unitID} ${addr} ${value}`);
        if (unit.session && addr === OcmfCommand)
            runSessionCommand(unit, value);
        return lateAnswer(unit, [addr], [true])[0];
    },
};

// The signing meter's session registers.
const OcmfCommand = 0x7040;
const ChargingStatus = 0x7045;
const OcmfState = 0x7100;
const OcmfDataLength = 0x7101;
const OcmfData = 0x7110;

function runSessionCommand(unit, command) {
    const session = unit.session;
    if (command === 0x42) {
        setTimeout(() => {
            unit.holding.set(ChargingStatus, 1);
            unit.holding.set(OcmfState, 1);
        }, session.beginMs);
    } else if (command === 0x45) {
        setTimeout(() => {
            unit.holding.set(ChargingStatus, session.statusAfterEnd);
            setTimeout(() => {
                const bytes = Buffer.from(session.record, "latin1");
                const registers = Math.ceil(bytes.length / 2);
                for (let i = 0; i < registers; ++i)
                    unit.holding.set(OcmfData + i, (bytes[2 * i] << 8) | (bytes[2 * i + 1] || 0));
                unit.holding.set(OcmfDataLength, session.length >= 0 ? session.length : registers);
                unit.holding.set(OcmfState, 2);
            }, session.recordMs);
        }, session.endMs);
    }
}

function describe(frame, offset) {
    const unit = frame[offset];
    const fc = frame[offset + 1];
    const register = frame.length >= offset + 4 ? frame.readUInt16BE(offset + 2) : -1;
    const count = frame.length >= offset + 6 ? frame.readUInt16BE(offset + 4) : -1;
    return `request ${elapsedMs()} ${unit} ${fc} ${register} ${count}`;
}

// What a unit in a fault mode sends instead of its answer.
function deliver(port, response) {
    const unit = units.get(response[0]);
    const mode = unit ? unit.mode : "silent";
    if (mode === "silent")
        return;
    let bytes = Buffer.from(response);
    if (mode === "badcrc")
        bytes[bytes.length - 1] ^= 0xff;
    else if (mode === "cut")
        bytes = bytes.subarray(0, Math.max(1, bytes.length - 3));
    else if (mode === "padded")
        bytes = Buffer.concat([bytes, Buffer.from([0x00, 0x55, 0xaa])]);
    port.write(bytes);
}

function handleCommand(line) {
    const words = line.trim().split(/\s+/).filter(Boolean);
    if (words.length === 0)
        return;
    const [verb, ...rest] = words;
    const address = rest.length > 0 ? number(rest[0]) : 0;
    const unit = units.get(address);
    switch (verb) {
    case "unit":
        addUnit(address, rest[1]);
        break;
    case "set":
    case "input":
        if (!unit)
            break;
        rest.slice(2).forEach((value, i) =>
            unit[verb === "set" ? "holding" : "input"].set(number(rest[1]) + i, number(value) & 0xffff));
        break;
    case "mode":
        if (!unit)
            break;
        unit.mode = rest[1];
        unit.exceptionCode = rest[1] === "exception" ? number(rest[2]) : 0;
        break;
    case "exception":
        if (unit)
            unit.registerExceptions.set(number(rest[1]), number(rest[2]));
        break;
    case "silent":
        if (unit && rest[2] === "1")
            unit.silentRegisters.add(number(rest[1]));
        else if (unit)
            unit.silentRegisters.delete(number(rest[1]));
        break;
    case "late":
        if (unit)
            unit.late.set(number(rest[1]), number(rest[2]));
        break;
    case "ident":
        if (unit)
            unit.identity.set(number(rest[1]), rest.slice(2).join(" "));
        break;
    case "clear":
        break;
    case "session":
        if (unit) {
            unit.session = { beginMs: number(rest[1]), endMs: number(rest[2]),
                             recordMs: number(rest[3]),
                             statusAfterEnd: rest.length > 4 ? number(rest[4]) : 0,
                             record: unit.session ? unit.session.record : "",
                             length: unit.session ? unit.session.length : -1 };
        }
        break;
    case "ocmf":
        if (unit && unit.session)
            unit.session.record = line.trim().split(/\s+/).length > 2
                ? line.trim().replace(/^\S+\s+\S+\s+/, "") : "";
        break;
    case "ocmflength":
        if (unit && unit.session)
            unit.session.length = number(rest[1]);
        break;
    default:
        process.stderr.write(`unknown command: ${line}\n`);
        return;
    }
    say(`ok ${verb}`);
}

function startRtu(link) {
    const peerEnd = link + ".peer";
    for (const file of [link, peerEnd]) {
        try { fs.unlinkSync(file); } catch (e) { /* not there */ }
    }
    // Ends with this peer also when it is killed, which skips the exit handler below.
    const socat = spawn("setpriv", ["--pdeathsig", "KILL", "socat",
                                    `pty,raw,echo=0,link=${peerEnd}`, `pty,raw,echo=0,link=${link}`],
                        { stdio: ["ignore", "ignore", "inherit"] });
    const stop = () => { socat.kill(); };
    process.on("exit", stop);
    const waitForLinks = () => {
        if (!fs.existsSync(peerEnd) || !fs.existsSync(link)) {
            setTimeout(waitForLinks, 10);
            return;
        }
        const portResponse = { write: bytes => deliver(server.getPort(), bytes) };
        const server = new ModbusRTU.ServerSerial(vector, {
            path: peerEnd, baudRate: 9600, unitID: 255, interval: 5, portResponse,
            openCallback: error => {
                if (error) {
                    process.stderr.write(`cannot open ${peerEnd}: ${error.message}\n`);
                    process.exit(1);
                }
                say("ready");
            },
        });
        server._server.on("data", frame => say(describe(frame, 0)));
    };
    waitForLinks();
}

function startTcp(port) {
    const server = new ModbusRTU.ServerTCP(vector, { host: "127.0.0.1", port, unitID: 255 });
    server.on("initialized", () => say("ready"));
    server.on("socketError", error => process.stderr.write(`${error.message}\n`));
    // A port still held (a killed predecessor) ends this peer, so its starter can try again.
    server.on("serverError", error => {
        process.stderr.write(`${error.message}\n`);
        process.exit(1);
    });
    // Each MBAP frame: 7 header bytes, then the unit's request.
    server.on("initialized", () => {
        server._server.on("connection", socket => socket.on("data", frame => {
            if (frame.length >= 8)
                say(describe(frame, 6));
        }));
    });
}

const rtu = process.argv.indexOf("--rtu");
const tcp = process.argv.indexOf("--tcp");
if (rtu > 0)
    startRtu(process.argv[rtu + 1]);
else if (tcp > 0)
    startTcp(number(process.argv[tcp + 1]));
else {
    process.stderr.write("usage: meterpeer.js (--rtu <device link> | --tcp <port>) [--images <dir>]\n");
    process.exit(2);
}

readline.createInterface({ input: process.stdin }).on("line", handleCommand);
process.stdin.on("end", () => process.exit(0));
process.on("SIGTERM", () => process.exit(0));
