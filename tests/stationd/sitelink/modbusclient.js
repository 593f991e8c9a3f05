#!/usr/bin/env node
// A Modbus TCP client for the server's tests, on the npm package modbus-serial.
//
//   node modbusclient.js <port> <steps as JSON>
//
// Each step is {unit, op, address, ...}: op "read" with count, "input" (function 4) with count,
// "write" with value, "writeMany" with values. One JSON line per step on standard output:
// {"data": [...]} or {"exception": code} or {"error": text}.
"use strict";

const ModbusRTU = require("modbus-serial");

async function main() {
    const port = Number(process.argv[2]);
    const steps = JSON.parse(process.argv[3]);
    const client = new ModbusRTU();
    await client.connectTCP("127.0.0.1", { port });
    client.setTimeout(3000);
    for (const step of steps) {
        client.setID(step.unit);
        try {
            let reply;
            if (step.op === "read")
                reply = await client.readHoldingRegisters(step.address, step.count);
            else if (step.op === "input")
                reply = await client.readInputRegisters(step.address, step.count);
            else if (step.op === "write")
                reply = await client.writeRegister(step.address, step.value);
            else
                reply = await client.writeRegisters(step.address, step.values);
            console.log(JSON.stringify({ data: reply.data === undefined ? [] : reply.data }));
        } catch (error) {
            if (error.modbusCode !== undefined)
                console.log(JSON.stringify({ exception: error.modbusCode }));
            else
                console.log(JSON.stringify({ error: String(error.message || error) }));
        }
    }
    client.close(() => {});
}

main().catch((error) => {
    console.log(JSON.stringify({ error: String(error.message || error) }));
    process.exit(1);
});
