// A screen reader on a desk (desk.js), as a blind player runs one: a D-Bus
// session, the accessibility bus (at-spi), and Orca at its default settings
// with fresh preferences, writing its debug log. Its speech goes through
// speech-dispatcher into a sink of its own on the desk's sound server, apart
// from the page's; what it says is read from the log, when it speaks from
// that sink. With no sound server to speak into, speech-dispatcher's output
// stalls and Orca with it, which then presents nothing of the page.
import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { waitFor, sleep } from './desk.js';

export class ScreenReader {
  // Starts it on `desk`; the desk's environment gains the session bus, so a
  // browser launched afterwards finds at-spi.
  static async start(desk) {
    const r = new ScreenReader();
    r.desk = desk;
    const { dir, env, children } = desk;
    const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1',
      `--address=unix:path=${dir}/bus`], { stdio: ['ignore', 'pipe', 'inherit'] });
    children.push(bus);
    await new Promise((resolve) => bus.stdout.once('data', resolve));
    env.DBUS_SESSION_BUS_ADDRESS = `unix:path=${dir}/bus`;
    env.XDG_RUNTIME_DIR = dir;
    const a11y = spawn('/usr/libexec/at-spi-bus-launcher', ['--launch-immediately'],
      { stdio: 'ignore', env });
    children.push(a11y);
    // The accessibility bus is there once at-spi's launcher has its name.
    await waitFor(() => execFileSync('dbus-send', ['--session', '--print-reply',
      '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner',
      'string:org.a11y.Bus'], { env, encoding: 'utf8' }).includes('boolean true'),
    'the accessibility bus');
    const prefs = join(dir, 'orca');
    mkdirSync(prefs);
    r.log = join(dir, 'orca.log');
    execFileSync('pactl', ['load-module', 'module-null-sink', 'sink_name=speech'], { env });
    // The page's sink stays the one a player's browser plays into.
    execFileSync('pactl', ['set-default-sink', 'desk'], { env });
    r.orca = spawn('orca', ['-u', prefs, `--debug-file=${r.log}`],
      { stdio: ['ignore', 'inherit', 'inherit'], env: { ...env, HOME: dir, PULSE_SINK: 'speech' } });
    children.push(r.orca);
    // Orca's speech-dispatcher starts itself, detached; its pid is kept here.
    desk.cleanups.push(() => {
      const pidFile = join(dir, 'speech-dispatcher', 'pid', 'speech-dispatcher.pid');
      try {
        process.kill(Number(readFileSync(pidFile, 'utf8')), 'SIGTERM');
      } catch {
        // never started, or gone
      }
    });
    await waitFor(() => existsSync(r.log)
      && readFileSync(r.log, 'utf8').includes('Screen reader on'), 'Orca', 90000);
    return r;
  }

  // Listens to the speech sink from now on, as a blind player listens:
  // `this.spoke` is when (performance.now()) speech was last heard, in chunks
  // of about 20 ms.
  listen() {
    this.spoke = -Infinity;
    const rec = spawn('parec', ['--device=speech.monitor', '--raw', '--format=float32le',
      '--channels=1', '--rate=16000', '--latency-msec=20'], { env: this.desk.env,
      stdio: ['ignore', 'pipe', 'inherit'] });
    this.desk.children.push(rec);
    let rest = Buffer.alloc(0);
    rec.stdout.on('data', (chunk) => {
      const bytes = Buffer.concat([rest, chunk]);
      const whole = bytes.length - (bytes.length % 4);
      rest = bytes.subarray(whole);
      for (let i = 0; i < whole; i += 4) {
        if (Math.abs(bytes.readFloatLE(i)) > 1e-3) {
          this.spoke = performance.now();
          break;
        }
      }
    });
  }

  // Waits until it has spoken after performance.now() `since` and then kept
  // quiet for `quietMs`, as a player waits for it to finish.
  async waitForSpeechToEnd(since, quietMs = 1500, timeoutMs = 60000) {
    await waitFor(() => this.spoke > since && performance.now() - this.spoke > quietMs,
      'the end of the screen reader\'s speech', timeoutMs);
  }

  // Stops Orca and returns its whole debug log (it writes the log in blocks,
  // the last at its end).
  async stop() {
    if (this.orca.exitCode === null) {
      const gone = new Promise((resolve) => this.orca.once('exit', resolve));
      this.orca.kill('SIGTERM');
      await Promise.race([gone, sleep(20000)]);
    }
    return readFileSync(this.log, 'utf8');
  }
}
