// A static file server for the built site on 127.0.0.1 and a free port, with
// the MIME types a browser insists on for module scripts, worklets and the
// manifest.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.wasm': 'application/wasm',
  '.ogg': 'audio/ogg',
  '.png': 'image/png',
  '.webmanifest': 'application/manifest+json',
};

// Serves `roots` in order: the first folder holding a path answers it.
// `answers` maps a path to a fixed answer, [status, body], served instead, or
// to { hold } (a promise) to serve the file once it settles; the map may be
// changed while the server runs.
export async function serve(roots, answers = {}) {
  const server = createServer(async (request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname));
    const file = path.endsWith('/') ? path + 'index.html' : path;
    const answer = answers[path];
    if (Array.isArray(answer)) {
      const [status, body] = answer;
      response.writeHead(status, { 'Content-Type': TYPES[extname(file)] || 'text/plain' });
      response.end(body);
      return;
    }
    if (answer && answer.hold) {
      await answer.hold;
    }
    for (const root of roots) {
      try {
        const body = await readFile(join(root, file));
        response.writeHead(200, {
          'Content-Type': TYPES[extname(file)] || 'application/octet-stream',
          'Cache-Control': 'no-store',
        });
        response.end(body);
        return;
      } catch {
        // not in this folder
      }
    }
    response.writeHead(404);
    response.end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    answers,
    // Gone at once, open connections too, as a server that has stopped.
    close: () => {
      server.close();
      server.closeAllConnections();
    },
  };
}
