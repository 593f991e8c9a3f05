// A PUT server on loopback for the upload tests: node putserver.js <folder>. It stores each
// upload under its decoded path below the folder, answers 500 for paths below /fail/, and
// prints its port once it listens.
const fs = require('fs');
const http = require('http');
const path = require('path');

const folder = path.resolve(process.argv[2]);
const server = http.createServer((request, response) => {
    const target = path.resolve(folder, '.' + decodeURIComponent(request.url.split('?')[0]));
    if (request.method !== 'PUT' || !target.startsWith(folder + path.sep)) {
        response.writeHead(400).end();
        return;
    }
    if (request.url.startsWith('/fail/')) {
        request.resume();
        request.on('end', () => response.writeHead(500).end());
        return;
    }
    fs.mkdirSync(path.dirname(target), { recursive: true });
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', () => {
        fs.writeFileSync(target, Buffer.concat(chunks));
        response.writeHead(201).end();
    });
});
server.listen(0, '127.0.0.1', () => console.log('port ' + server.address().port));
