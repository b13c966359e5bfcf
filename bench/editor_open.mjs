// Opening the editor, from the recording list to its rows, the first step's
// picture and the thumbnails in sight on screen, on recordings of 14 and 200
// steps of text-rich 1080p screenshots: in headless Chromium and in the
// program's own window (WebKitGTK) under Xvfb. The references, measured in
// the same run against the same program by a client of the bridge that only
// reads: the steps without pictures (the rows), those and the first step's
// picture from the picture route (the detail), those and the thumbnails in
// sight (the list), and the `load_recording` reply with every step's
// screenshot (the one reply the page once waited for).
//
//   node bench/editor_open.mjs [--program build/src/app/sarvik] [--steps 14,200]
//                              [--runs 5] [--engines chromium,webkit]
//
// Each run opens the editor the way a click on the list does (the router,
// with the page's script already loaded), then goes back to the list; the
// figure is the median of the runs, from the navigation to the first frame
// in which the detail picture is decoded and laid out.

import { spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const { chromium } = createRequire(join(root, 'web', 'package.json'))('playwright-core');

function option(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}
const program = resolve(option('program', join(root, 'build', 'src', 'app', 'sarvik')));
const stepCounts = option('steps', '14,200').split(',').map(Number);
const runs = Number(option('runs', '5'));
const engines = option('engines', 'chromium,webkit').split(',');
const chromiumPath = process.env.SARVIK_CHROMIUM || '/usr/bin/chromium';

const BRIDGE_LINE = /\[bridge\] (http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9A-Za-z]+))/;
const LIMIT_MS = 180_000;

const cleanups = [];
async function cleanUp() {
  while (cleanups.length) {
    try {
      await cleanups.pop()();
    } catch (e) {
      console.error(`clean-up: ${e}`);
    }
  }
}
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => cleanUp().then(() => process.exit(1)));

const median = (values) => {
  const v = [...values].sort((a, b) => a - b);
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
};

// Ends a child and waits for its end; SIGKILL after 10 s.
async function end(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
  await ended;
  clearTimeout(timer);
}

async function startXvfb() {
  for (let attempt = 0; attempt < 20; attempt++) {
    const n = 200 + Math.floor(Math.random() * 300);
    if (existsSync(`/tmp/.X11-unix/X${n}`)) continue;
    const xvfb = spawn('Xvfb', [`:${n}`, '-screen', '0', '1280x900x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
    cleanups.push(() => end(xvfb));
    const deadline = Date.now() + 30_000;
    while (Date.now() < deadline && xvfb.exitCode === null) {
      if (existsSync(`/tmp/.X11-unix/X${n}`)) return `:${n}`;
      await new Promise((r) => setTimeout(r, 100));
    }
    cleanups.pop();
    await end(xvfb);
  }
  throw new Error('Xvfb did not start');
}

// The program in its test mode in a home of its own, headless or with its
// window on `display`.
async function startProgram(display) {
  const home = mkdtempSync(join(tmpdir(), 'sarvik-bench-'));
  cleanups.push(() => rmSync(home, { recursive: true, force: true }));
  const env = {
    PATH: process.env.PATH,
    LANG: 'C.UTF-8',
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_STATE_HOME: join(home, 'state'),
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_RUNTIME_DIR: home,
    SARVIK_PLATFORM: 'sim',
  };
  let argv = [program, '--test-mode', '--port', '0'];
  if (display) {
    env.DISPLAY = display;
    // The toolkit's accessibility bridge waits for a registry a bench has not.
    env.NO_AT_BRIDGE = '1';
    env.GTK_A11Y = 'none';
    // The window's processes need a session bus; it ends with them.
    argv = ['dbus-run-session', '--', ...argv];
  } else {
    argv.splice(1, 0, '--headless');
  }
  const child = spawn(argv[0], argv.slice(1), { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  // dbus-run-session does not pass its end on: the whole group ends.
  cleanups.push(async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const ended = new Promise((r) => child.once('exit', r));
    try {
      process.kill(-child.pid, 'SIGTERM');
    } catch {}
    const timer = setTimeout(() => {
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {}
    }, 10_000);
    await ended;
    clearTimeout(timer);
  });
  const started = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`no bridge line\n${out}`)), LIMIT_MS);
    const take = (chunk) => {
      out += chunk;
      const m = BRIDGE_LINE.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve({ signIn: m[1], port: m[2], token: m[3] });
      }
    };
    child.stdout.on('data', take);
    child.stderr.on('data', (chunk) => (out += chunk));
    child.on('exit', (code) => reject(new Error(`the program ended (${code})\n${out}`)));
  });
  const origin = `http://127.0.0.1:${started.port}`;
  const request = async (path, body) => {
    const response = await fetch(origin + path, {
      method: body === undefined ? 'GET' : 'POST',
      headers: { 'X-Sarvik-Token': started.token, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    if (!response.ok) throw new Error(`${path}: HTTP ${response.status} ${text}`);
    return text === '' ? null : JSON.parse(text);
  };
  const invoke = async (cmd, args) => {
    const reply = await request('/ipc', { cmd, args });
    if (!reply.ok) throw new Error(`${cmd}: ${JSON.stringify(reply.error)}`);
    return reply.value;
  };
  return { ...started, origin, request, invoke, dataDir: join(env.XDG_DATA_HOME, 'com.sarvik.app') };
}

// 1080p screenshots as a desktop shows them, drawn by Chromium: a window
// with its title, menu and tool bars, a side panel of file names and two
// columns of English and Chinese text in small sizes, and a control at the
// action point; every picture's text differs. JPEG at 0.8 gives about
// 360 KiB a picture, the size recorded screens of text have (flat tiles
// gave 63 KB and made the reply a sixth of a real one).
const drawScript = ({ i, x, y, quality }) => {
  // A seeded generator, so each picture differs and a run repeats.
  let seed = (i + 1) * 2654435761 >>> 0;
  const rand = () => ((seed = (seed * 1664525 + 1013904223) >>> 0) / 2 ** 32);
  const pick = (list) => list[Math.floor(rand() * list.length)];
  const words = 'file edit view insert format tools help report revenue region quarterly save changes search settings account profile network display print share export import window table chart value total average client server request status pending done error update version build release branch commit merge review comment author date time size name type owner group access'.split(' ');
  const hanzi = '文件编辑视图插入格式工具帮助报告销售地区季度保存更改搜索设置账户网络显示打印共享导出导入窗口表格图表数值总计平均客户服务请求状态完成错误更新版本发布分支提交合并审核评论作者日期时间大小名称类型';
  const sentence = (n) => Array.from({ length: n }, () => pick(words)).join(' ');
  const chinese = (n) => Array.from({ length: n }, () => hanzi[Math.floor(rand() * hanzi.length)]).join('');
  const canvas = document.createElement('canvas');
  canvas.width = 1920;
  canvas.height = 1080;
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = '#ffffff';
  ctx.fillRect(0, 0, 1920, 1080);
  // Title bar, menu and tool bar.
  ctx.fillStyle = `hsl(${(i * 47) % 360}, 45%, 35%)`;
  ctx.fillRect(0, 0, 1920, 34);
  ctx.fillStyle = '#fff';
  ctx.font = '14px sans-serif';
  ctx.fillText(`${sentence(4)} — ${chinese(6)} (${i + 1})`, 12, 22);
  ctx.fillStyle = '#f0f0f0';
  ctx.fillRect(0, 34, 1920, 56);
  ctx.fillStyle = '#222';
  ctx.font = '13px sans-serif';
  for (let k = 0, mx = 12; k < 14; k++) {
    const w = sentence(1);
    ctx.fillText(w, mx, 54);
    mx += ctx.measureText(w).width + 22;
  }
  for (let k = 0; k < 40; k++) {
    ctx.fillStyle = `hsl(${(k * 37 + i * 11) % 360}, 55%, 50%)`;
    ctx.fillRect(12 + k * 30, 64, 20, 20);
  }
  // Side panel: a tree of names.
  ctx.fillStyle = '#f6f7f9';
  ctx.fillRect(0, 90, 300, 990);
  ctx.font = '13px sans-serif';
  for (let row = 0; row < 44; row++) {
    ctx.fillStyle = row % 9 === 0 ? '#1a5fb4' : '#333';
    ctx.fillText(`${row % 4 ? '   ' : ''}${rand() < 0.3 ? chinese(5) : sentence(2)}.${pick(['txt', 'md', 'xlsx', 'png'])}`, 14, 112 + row * 21);
  }
  // The document: two columns of small text, a table and headings.
  for (let col = 0; col < 2; col++) {
    const left = 320 + col * 780;
    for (let row = 0; row < 44; row++) {
      const top = 112 + row * 21;
      if (row % 14 === 0) {
        ctx.font = 'bold 16px sans-serif';
        ctx.fillStyle = '#111';
        ctx.fillText(rand() < 0.5 ? chinese(10) : sentence(5), left, top);
        continue;
      }
      ctx.font = `${12 + (row % 3)}px ${row % 5 === 0 ? 'monospace' : 'sans-serif'}`;
      ctx.fillStyle = row % 7 === 0 ? '#a51d2d' : '#2a2a2a';
      ctx.fillText(rand() < 0.25 ? chinese(18 + Math.floor(rand() * 16)) : sentence(7 + Math.floor(rand() * 6)), left, top);
    }
  }
  // Status bar and the control at the action point.
  ctx.fillStyle = '#e8e8e8';
  ctx.fillRect(0, 1056, 1920, 24);
  ctx.fillStyle = '#444';
  ctx.fillText(`${sentence(8)}   ${chinese(8)}   ${(rand() * 100).toFixed(1)}%`, 10, 1072);
  ctx.fillStyle = `hsl(${(i * 37) % 360}, 70%, 45%)`;
  ctx.fillRect(x - 50, y - 20, 100, 40);
  ctx.fillStyle = '#fff';
  ctx.font = 'bold 14px sans-serif';
  ctx.fillText(pick(words), x - 40, y + 5);
  const url = canvas.toDataURL('image/jpeg', quality);
  return url.slice(url.indexOf(',') + 1);
};

async function drawPictures(page, count) {
  const pictures = [];
  for (let i = 0; i < count; i++) {
    const x = 400 + ((i * 197) % 1400);
    const y = 140 + ((i * 113) % 850);
    const base64 = await page.evaluate(drawScript, { i, x, y, quality: 0.8 });
    pictures.push({ bytes: Buffer.from(base64, 'base64'), x, y });
  }
  return pictures;
}

// The recording of `count` steps, its pictures in the program's screenshot
// store, where recorded screenshots lie (the only pictures the picture route
// serves).
async function saveRecording(app, pictures, count) {
  const dir = join(app.dataDir, 'tmp', 'sarvik_screenshots', `bench-${count}`);
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  const id = randomUUID();
  const steps = [];
  for (let i = 0; i < count; i++) {
    // As the recorder keeps them: the screen at the action, and before and after it.
    const p = pictures[i % pictures.length];
    const path = join(dir, `shot_${i + 1}.jpg`);
    const before = join(dir, `before_${i + 1}.jpg`);
    const after = join(dir, `after_${i + 1}.jpg`);
    writeFileSync(path, p.bytes);
    writeFileSync(before, pictures[(i + 1) % pictures.length].bytes);
    writeFileSync(after, pictures[(i + 2) % pictures.length].bytes);
    steps.push({
      order_index: i,
      step_number: i + 1,
      title: `步骤 ${i + 1}`,
      description: '',
      action_type: 'click',
      tip: '',
      screenshot_path: path,
      x: p.x,
      y: p.y,
      crop_w: 100,
      crop_h: 40,
      before_screenshot_path: before,
      after_screenshot_path: after,
      timestamp: 1_700_000_000_000 + i * 1000,
      window_title: 'bench',
      hotkey_combo: '',
      uia_anchor: '',
    });
  }
  await app.invoke('save_recording', {
    recording: { id, title: `${count} 步`, app_name: 'bench', target_app: null, steps },
  });
  return id;
}

// A reference's request, tried again when the kept-alive connection it went
// out on was closed by the bridge at that moment (its idle end races the
// next request), so a figure is not lost to a reused socket.
async function fetchOnce(url, init) {
  for (let attempt = 0; ; attempt++) {
    try {
      return await fetch(url, init);
    } catch (e) {
      if (attempt >= 2 || e?.cause?.code !== 'UND_ERR_SOCKET') throw e;
    }
  }
}

// The `load_recording` reply, read whole by a client that does nothing else.
async function loadFloor(app, args) {
  const started = performance.now();
  const response = await fetchOnce(`${app.origin}/ipc`, {
    method: 'POST',
    headers: { 'X-Sarvik-Token': app.token, 'Content-Type': 'application/json' },
    body: JSON.stringify({ cmd: 'load_recording', args }),
  });
  const body = await response.arrayBuffer();
  const ms = performance.now() - started;
  if (!response.ok || body.byteLength < 100) throw new Error('load_recording failed');
  return { ms, mb: body.byteLength / 2 ** 20 };
}

// The steps without pictures alone: what the rows need.
async function rowsFloor(app, id) {
  const started = performance.now();
  const response = await fetchOnce(`${app.origin}/ipc`, {
    method: 'POST',
    headers: { 'X-Sarvik-Token': app.token, 'Content-Type': 'application/json' },
    body: JSON.stringify({ cmd: 'load_recording', args: { id, screenshotOnly: true, noPictures: true } }),
  });
  const reply = JSON.parse(await response.text());
  return { ms: performance.now() - started, ids: reply.value.steps.map((s) => s.id) };
}

// The steps without pictures, then the first step's screenshot by the
// picture route: what the page needs before its first step can show.
async function stepsFloor(app, id) {
  const started = performance.now();
  const { ids } = await rowsFloor(app, id);
  const picture = await fetchOnce(`${app.origin}/ipc/picture?step=${encodeURIComponent(ids[0])}`, {
    headers: { 'X-Sarvik-Token': app.token },
  });
  const bytes = await picture.arrayBuffer();
  const ms = performance.now() - started;
  if (!picture.ok || bytes.byteLength < 1000) throw new Error('the picture route failed');
  return { ms };
}

// The steps, then the first `visible` thumbnails at once from the picture
// route: what the thumbnails in sight need.
async function thumbnailsFloor(app, id, visible) {
  const started = performance.now();
  const { ids } = await rowsFloor(app, id);
  await Promise.all(
    ids.slice(0, Math.max(1, visible)).map(async (step) => {
      const r = await fetchOnce(`${app.origin}/ipc/picture?step=${encodeURIComponent(step)}&size=thumbnail`, {
        headers: { 'X-Sarvik-Token': app.token },
      });
      if (!r.ok || (await r.arrayBuffer()).byteLength < 100) throw new Error('the thumbnail route failed');
    }),
  );
  return { ms: performance.now() - started };
}

// In the page, as the body of an async function: opens the editor by the
// router, as a click on the list does, and answers the milliseconds until
// the rows are in the list, until the detail picture is in the page and
// decoded (ready for the next frame), and until every thumbnail of a row in
// sight of the list has loaded (how many that was, too: lazy images far below
// never load in WebKit, so only those in view count), with when the editor's
// layout came and how many crops were made by then. The moments are taken
// when they happen, by a poll every 10 ms, not from frame times: the window's
// engine under Xvfb draws few frames.
const openScript = (id, count) => `
  if (!window.__crops) {
    window.__crops = 0;
    const toBlob = HTMLCanvasElement.prototype.toBlob;
    HTMLCanvasElement.prototype.toBlob = function (...args) {
      window.__crops++;
      return toBlob.apply(this, args);
    };
  }
  const cropsBefore = window.__crops;
  let layoutAt = null;
  let rowsAt = null;
  let thumbnailsAt = null;
  let visible = 0;
  let shownAt = null;
  const started = performance.now();
  const inSight = (el, list) => {
    const r = el.getBoundingClientRect();
    const view = list.getBoundingClientRect();
    return r.bottom > Math.max(view.top, 0) && r.top < Math.min(view.bottom, innerHeight) && r.height > 0;
  };
  await new Promise((resolve, reject) => {
    const limit = setTimeout(() => reject(new Error('the editor did not show')), ${LIMIT_MS});
    let waiting = null;
    const look = () => {
      const now = performance.now();
      if (layoutAt === null && document.querySelector('.editor-layout')) layoutAt = now;
      if (rowsAt === null && document.querySelectorAll('.step-item').length === ${count}) rowsAt = now;
      const list = document.querySelector('.step-list');
      if (rowsAt !== null && thumbnailsAt === null && list) {
        const thumbnails = [...list.querySelectorAll('.step-item-thumb')].filter((t) => inSight(t, list));
        const loaded = (t) => {
          const img = t.querySelector('img');
          return t.classList.contains('step-item-thumb-empty') || (!!img && img.complete && img.naturalWidth > 0);
        };
        if (thumbnails.length > 0 && thumbnails.every(loaded)) {
          thumbnailsAt = now;
          visible = thumbnails.length;
        }
      }
      const img = document.querySelector('.step-detail-image img');
      if (shownAt === null && img && img !== waiting) {
        waiting = img;
        img.decode().then(
          () => {
            if (document.querySelector('.step-detail-image img') === img && shownAt === null) shownAt = performance.now();
          },
          () => (waiting = null),
        );
      }
      if (shownAt !== null && thumbnailsAt !== null) {
        clearInterval(poll);
        clearTimeout(limit);
        resolve();
      }
    };
    const poll = setInterval(look, 10);
    history.pushState({}, '', '/editor/${id}');
    dispatchEvent(new PopStateEvent('popstate'));
    look();
  });
  return {
    rowsMs: rowsAt - started,
    shownMs: shownAt - started,
    thumbnailsMs: thumbnailsAt - started,
    visible,
    layoutMs: layoutAt - started,
    crops: window.__crops - cropsBefore,
  };
`;

// Back to the list, and the list shown.
const backScript = `
  history.pushState({}, '', '/');
  dispatchEvent(new PopStateEvent('popstate'));
  const deadline = performance.now() + ${LIMIT_MS};
  while (!document.querySelector('.dashboard, .dashboard-page, .recording-list') || document.querySelector('.editor-layout')) {
    if (performance.now() > deadline) throw new Error('the list did not come back');
    await new Promise((r) => setTimeout(r, 20));
  }
  return true;
`;

async function measure(engine, app, evaluate, ids) {
  const rows = [];
  for (const [count, id] of ids) {
    const runsOf = [];
    for (let run = 0; run < runs; run++) {
      const floor = await loadFloor(app, { id, screenshotOnly: true });
      const steps = await stepsFloor(app, id);
      const stepsOnly = await rowsFloor(app, id);
      const r = await evaluate(openScript(id, count));
      if (process.env.BENCH_VERBOSE) console.log(engine, count, JSON.stringify(r));
      const thumbnails = await thumbnailsFloor(app, id, r.visible);
      runsOf.push({ ...r, floor, steps: steps.ms, stepsOnly: stepsOnly.ms, thumbnailsFloor: thumbnails.ms });
      await evaluate(backScript);
    }
    const m = (key) => median(runsOf.map((r) => r[key]));
    rows.push({
      engine,
      count,
      rows: m('rowsMs'),
      shown: m('shownMs'),
      thumbnails: m('thumbnailsMs'),
      visible: runsOf[0].visible,
      layout: m('layoutMs'),
      stepsOnly: m('stepsOnly'),
      steps: m('steps'),
      thumbnailsFloor: m('thumbnailsFloor'),
      floor: median(runsOf.map((r) => r.floor.ms)),
      mb: runsOf[0].floor.mb,
      all: runsOf,
    });
  }
  return rows;
}

const loadNow = () => readFileSync('/proc/loadavg', 'utf8').split(' ')[0];

// Each figure beside its reference of the same run: the rows against the
// steps' reply alone, the first detail against that reply and the first
// picture, the thumbnails in sight against that reply and as many thumbnails
// fetched at once, all by a client that only reads.
function report(rows, loadAtStart, pictureKiB) {
  console.log(`pictures: ${pictureKiB.toFixed(0)} KiB on average; load ${loadAtStart} at the start, ${loadNow()} at the end`);
  const runsText = (r, key) => r.all.map((x) => x[key].toFixed(0)).join(' ');
  for (const r of rows) {
    const verdict = (ms, goal) => `${ms.toFixed(0)} ms (goal <= ${goal} ms at load <= 10: ${ms <= goal ? 'met' : 'missed'})`;
    console.log(
      `[bench] editor ${r.engine} ${r.count} steps: rows ${verdict(r.rows, 300)}, ` +
        `${(r.rows / r.stepsOnly).toFixed(2)}x the steps' reply (${r.stepsOnly.toFixed(0)} ms); runs ${runsText(r, 'rowsMs')}`,
    );
    console.log(
      `[bench] editor ${r.engine} ${r.count} steps: first detail ${r.shown.toFixed(0)} ms, ` +
        `${(r.shown / r.steps).toFixed(2)}x the steps and first picture (${r.steps.toFixed(0)} ms), ` +
        `${(r.shown / r.floor).toFixed(2)}x the reply with every screenshot (${r.floor.toFixed(0)} ms, ${r.mb.toFixed(1)} MiB); ` +
        `runs ${runsText(r, 'shownMs')}`,
    );
    console.log(
      `[bench] editor ${r.engine} ${r.count} steps: ${r.visible} thumbnails in sight ${verdict(r.thumbnails, 1000)}, ` +
        `${(r.thumbnails / r.thumbnailsFloor).toFixed(2)}x the steps and ${r.visible} thumbnails ` +
        `(${r.thumbnailsFloor.toFixed(0)} ms); runs ${runsText(r, 'thumbnailsMs')} (the first makes them); ` +
        `editor laid out at ${r.layout.toFixed(0)} ms`,
    );
  }
}

async function main() {
  if (!existsSync(program)) throw new Error(`no program at ${program}`);
  const profile = mkdtempSync(join(tmpdir(), 'sarvik-bench-chromium-'));
  cleanups.push(() => rmSync(profile, { recursive: true, force: true }));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
    viewport: { width: 1100, height: 780 },
  });
  cleanups.push(() => context.close());
  const page = context.pages()[0] ?? (await context.newPage());
  await page.goto('about:blank');
  const loadAtStart = loadNow();
  const pictures = await drawPictures(page, Math.max(...stepCounts));
  const pictureKiB = pictures.reduce((n, p) => n + p.bytes.length, 0) / pictures.length / 1024;
  const rows = [];

  if (engines.includes('chromium')) {
    const app = await startProgram(null);
    const ids = [];
    for (const count of stepCounts) ids.push([count, await saveRecording(app, pictures, count)]);
    await page.goto(app.signIn);
    await page.waitForSelector('.app-layout');
    rows.push(...(await measure('chromium', app, (script) => page.evaluate(`(async () => {${script}})()`), ids)));
  }
  if (engines.includes('webkit')) {
    const display = await startXvfb();
    const app = await startProgram(display);
    const ids = [];
    for (const count of stepCounts) ids.push([count, await saveRecording(app, pictures, count)]);
    const evaluate = (script) => app.request('/__test/eval', { script });
    const deadline = Date.now() + LIMIT_MS;
    while (!(await evaluate('return !!document.querySelector(".app-layout")').catch(() => false))) {
      if (Date.now() > deadline) throw new Error('the window showed no page');
      await new Promise((r) => setTimeout(r, 200));
    }
    rows.push(...(await measure('webkit', app, evaluate, ids)));
  }
  report(rows, loadAtStart, pictureKiB);
}

main()
  .catch((e) => {
    console.error(e);
    process.exitCode = 1;
  })
  .finally(cleanUp);
