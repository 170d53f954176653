// Floods of the page server by a local peer, and the time the page takes to
// load beside them: for the flood tests and the page-load benchmark.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const peerScript = path.join(path.dirname(fileURLToPath(import.meta.url)), 'flood_peer.mjs');

// Starts a peer holding `count` connections ("idle" or "reconnect") and
// resolves once they are open; stop() ends it.
export async function startFlood(kind, port, count) {
  const peer = spawn(process.execPath, [peerScript, kind, String(port), String(count)], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const lines = readline.createInterface({ input: peer.stdout });
  await Promise.race([
    once(lines, 'line'),
    new Promise((resolve) => setTimeout(resolve, 10000)),  // some may never be accepted
  ]);
  return {
    async stop() {
      if (peer.exitCode === null) {
        peer.kill('SIGKILL');
        await once(peer, 'exit');
      }
    },
  };
}

// Seconds from asking for the page until its first tree is on screen, in a
// fresh tab, asking again at once whenever a load fails, as a user would;
// Infinity when it has not loaded within `timeout` ms.
export async function pageLoadSeconds(browser, url, timeout = 60000) {
  const page = await browser.newPage();
  const start = performance.now();
  const left = () => Math.max(1, timeout - (performance.now() - start));
  try {
    while (performance.now() - start < timeout) {
      try {
        await page.goto(url, { timeout: left() });
        await page.waitForFunction(() => window.__bq && window.__bq.resets > 0, null, {
          timeout: left(),
          polling: 10,
        });
        return (performance.now() - start) / 1000;
      } catch {
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
    }
    return Infinity;
  } finally {
    await page.close();
  }
}

// Processor seconds a process has used so far.
export function cpuSeconds(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;  // utime, stime in ticks
}

export const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

// The arguments that start `binary` headless with at most `descriptors` open files.
export const withDescriptorLimit = (binary, descriptors) => [
  '-c',
  `ulimit -n ${descriptors} && exec "$0" --headless`,
  binary,
];
