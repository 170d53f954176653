// Starting a program headless for a browser test: a throw-away home, the
// address from its first line, Chromium, and the tidy-up afterwards.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { chromium } from 'playwright-core';

// A program built in this build tree, by its path below the build folder.
export const builtProgram = (...parts) => path.join(process.env.BQ_BINARY_DIR ?? 'build', ...parts);

// A fresh temporary home with the given folders made inside it.
export function makeHome(prefix, dirs = []) {
  const home = mkdtempSync(path.join(tmpdir(), prefix));
  for (const dir of dirs) mkdirSync(path.join(home, dir), { recursive: true });
  return home;
}

// The environment that keeps the program's settings and data inside `home`.
export function homeEnv(home, { config = 'config', data = 'data' } = {}) {
  return {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, config),
    XDG_DATA_HOME: path.join(home, data),
  };
}

// The program reads and saves the stored key, one entry per keyring, which the
// settings unit tests check; the lock they take is held for the program's run.
// It lives in the keyring's private runtime folder, so suites with keyrings of
// their own never wait for each other.
function spawnHoldingKeyLock(program, args, options) {
  const lock = path.join(process.env.XDG_RUNTIME_DIR || tmpdir(), 'bq-settings-key-test.lock');
  return spawn('bash', ['-c', 'exec 9>>"$0" && flock 9 && exec "$@"', lock, program, ...args], options);
}

// Starts `binary` and resolves with the child and the address it printed first.
// `timeout` null waits for the address as long as the test runner lets it.
export async function startProgram(
  binary,
  args,
  { env, cwd, name = 'the program', holdKeyLock = false, timeout = 60000 } = {},
) {
  const options = { env, cwd, stdio: ['ignore', 'pipe', 'inherit'] };
  const program = holdKeyLock ? spawnHoldingKeyLock(binary, args, options) : spawn(binary, args, options);
  const lines = readline.createInterface({ input: program.stdout });
  let timer;
  const waits = [
    once(lines, 'line').then(([line]) => line),
    once(program, 'exit').then(([code]) => {
      throw new Error(`${name} exited with ${code} before printing its address`);
    }),
  ];
  if (timeout !== null) {
    waits.push(
      new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`no address in ${timeout / 1000} s`)), timeout);
      }),
    );
  }
  const address = await Promise.race(waits).finally(() => clearTimeout(timer));
  // Keep reading so a chatty program never blocks on a full pipe.
  lines.on('line', () => {});
  return { program, address };
}

// Ends the program, if it still runs, and waits until it has.
export async function stopProgram(program) {
  if (program && program.exitCode === null) {
    program.kill('SIGTERM');
    await once(program, 'exit');
  }
}

export const launchChromium = () =>
  chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
