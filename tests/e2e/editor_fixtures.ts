// Recordings for the editor's tests: JPEG pictures drawn by the test's own
// browser (a coloured pattern with boxes at the action points, blank areas,
// or bytes that are no picture at all), saved through `save_recording`.

import { randomUUID } from 'node:crypto';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page, Route } from 'playwright-core';
import { DEADLINE_MS } from './deadline';
import { invoke } from './fixtures';
import { toggleDarkMode, type App } from './harness';

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface PictureSpec {
  width: number;
  height: number;
  // Filled boxes, drawn over the pattern, in CSS colours.
  boxes?: (Rect & { color: string })[];
  // White areas, drawn over the pattern.
  blanks?: Rect[];
  // A text written large at the top left, to tell pictures apart.
  label?: string;
  // Lines of black text on white, for text recognition to read; (x, y) is
  // the top left of the line's white box.
  texts?: { x: number; y: number; text: string; size?: number }[];
  quality?: number;
  // A flat light background instead of the pattern, as a page of an
  // application shows: text recognition reads nothing off the pattern.
  plain?: boolean;
}

// Draws a picture in the browser and returns its JPEG bytes.
export async function drawJpeg(page: Page, spec: PictureSpec): Promise<Buffer> {
  const base64 = await page.evaluate((s) => {
    const canvas = document.createElement('canvas');
    canvas.width = s.width;
    canvas.height = s.height;
    const ctx = canvas.getContext('2d')!;
    // A pattern of tiles in many colours: no box over it is ever blank.
    const tile = s.plain ? Math.max(s.width, s.height) : 40;
    for (let y = 0; y < s.height; y += tile) {
      for (let x = 0; x < s.width; x += tile) {
        ctx.fillStyle = s.plain ? '#f4f6f8' : `hsl(${(x * 7 + y * 3) % 360}, 45%, ${55 + ((x / tile + y / tile) % 2) * 20}%)`;
        ctx.fillRect(x, y, tile, tile);
      }
    }
    ctx.fillStyle = '#fff';
    for (const b of s.blanks ?? []) ctx.fillRect(b.x, b.y, b.w, b.h);
    for (const b of s.boxes ?? []) {
      ctx.fillStyle = b.color;
      ctx.fillRect(b.x, b.y, b.w, b.h);
    }
    for (const t of s.texts ?? []) {
      const size = t.size ?? 40;
      ctx.font = `${size}px sans-serif`;
      const w = ctx.measureText(t.text).width;
      ctx.fillStyle = '#fff';
      ctx.fillRect(t.x, t.y, w + size, size * 2);
      ctx.fillStyle = '#000';
      ctx.textBaseline = 'middle';
      ctx.fillText(t.text, t.x + size / 2, t.y + size);
      ctx.textBaseline = 'alphabetic';
    }
    if (s.label) {
      ctx.fillStyle = '#111';
      ctx.font = 'bold 64px sans-serif';
      ctx.fillText(s.label, 40, 100);
    }
    const url = canvas.toDataURL('image/jpeg', s.quality ?? 0.9);
    return url.slice(url.indexOf(',') + 1);
  }, spec);
  return Buffer.from(base64, 'base64');
}

// A folder for the pictures of one test file, inside the program's private
// temporary folder as recorded screenshots are (a copy of a recording copies
// only pictures from there). With `inScreenshotStore` the pictures lie in
// the store of recorded screenshots itself, the only place whose pictures
// the program masks in place: directly in it, as the recorder writes them
// (what lies in a folder below it is a file kept of a picture, never one),
// named apart by a prefix of the test file's own.
export function pictureFolder(app: App, inScreenshotStore = false) {
  const tmp = join(app.dataDir, 'tmp');
  mkdirSync(tmp, { recursive: true, mode: 0o700 });
  const store = join(tmp, 'sarvik_screenshots');
  if (inScreenshotStore) mkdirSync(store, { recursive: true, mode: 0o700 });
  const dir = inScreenshotStore ? store : mkdtempSync(join(tmp, 'e2e-pictures-'));
  const prefix = inScreenshotStore ? `e2e_${randomUUID().slice(0, 8)}_` : '';
  const written: string[] = [];
  let n = 0;
  return {
    dir,
    write(bytes: Buffer | string, name = `shot_${++n}.jpg`): string {
      const path = join(dir, prefix + name);
      writeFileSync(path, bytes);
      written.push(path);
      return path;
    },
    remove: () => {
      if (!inScreenshotStore) rmSync(dir, { recursive: true, force: true });
      else for (const path of written) rmSync(path, { force: true });
    },
  };
}

// Bytes that a JPEG decoder refuses.
export const GARBAGE = Buffer.from('this is not a picture at all, only text that pretends to be one');

export interface StepSpec {
  title?: string;
  description?: string;
  action_type?: string;
  tip?: string;
  // The path of the main picture ('' for none).
  picture?: string;
  // The paths of the before and after pictures (none by default).
  before?: string;
  after?: string;
  x?: number | null;
  y?: number | null;
  crop_w?: number | null;
  crop_h?: number | null;
}

// Saves a recording and returns its id.
export async function saveRecording(app: App, title: string, steps: StepSpec[]): Promise<string> {
  const id = randomUUID();
  await invoke(app, 'save_recording', {
    recording: {
      id,
      title,
      app_name: 'e2e',
      target_app: null,
      steps: steps.map((s, i) => ({
        order_index: i,
        step_number: i + 1,
        title: s.title ?? `步骤标题 ${i + 1}`,
        description: s.description ?? '',
        action_type: s.action_type ?? 'click',
        tip: s.tip ?? '',
        screenshot_path: s.picture ?? '',
        x: s.x ?? null,
        y: s.y ?? null,
        crop_w: s.crop_w ?? null,
        crop_h: s.crop_h ?? null,
        before_screenshot_path: s.before ?? '',
        after_screenshot_path: s.after ?? null,
        timestamp: 1_700_000_000_000 + i * 1000,
        window_title: 'e2e',
        hotkey_combo: '',
        uia_anchor: '',
      })),
    },
  });
  return id;
}

// The step ids of a stored recording, in list order.
export async function stepIds(app: App, recordingId: string): Promise<string[]> {
  const loaded = await invoke<{ steps: { id: string }[] }>(app, 'load_recording', { id: recordingId });
  return loaded.steps.map((s) => s.id);
}

// Opens the editor by the router, as a click inside the page would, so the
// shell keeps its state (the dark variant, for one).
export async function openEditorInPage(page: Page, recordingId: string) {
  await page.evaluate((path) => {
    history.pushState({}, '', path);
    dispatchEvent(new PopStateEvent('popstate'));
  }, `/editor/${recordingId}`);
}

// The colour at a point of an image element's picture, read in the page.
export async function pixelOf(page: Page, selector: string, x: number, y: number): Promise<[number, number, number]> {
  return page.evaluate(
    ({ selector, x, y }) => {
      const img = document.querySelector<HTMLImageElement>(selector)!;
      const canvas = document.createElement('canvas');
      canvas.width = img.naturalWidth;
      canvas.height = img.naturalHeight;
      const ctx = canvas.getContext('2d')!;
      ctx.drawImage(img, 0, 0);
      const d = ctx.getImageData(x, y, 1, 1).data;
      return [d[0], d[1], d[2]] as [number, number, number];
    },
    { selector, x, y },
  );
}

// The list's thumbnail of the row at `n` once its image has loaded: its
// address and natural size.
export interface LoadedThumbnail {
  src: string;
  width: number;
  height: number;
}

export function loadedThumbnail(page: Page, n: number): Promise<LoadedThumbnail | null> {
  return page.evaluate((n) => {
    const img = document.querySelectorAll('.step-item')[n]?.querySelector<HTMLImageElement>('.step-item-thumb img');
    if (!img || !img.complete || img.naturalWidth === 0) return null;
    return { src: img.getAttribute('src') ?? '', width: img.naturalWidth, height: img.naturalHeight };
  }, n);
}

// Waits until the row's thumbnail is a loaded picture of the route (not the
// page's own copy) other than `before`, and gives it.
export async function newThumbnail(page: Page, n: number, before: string | null = null): Promise<LoadedThumbnail> {
  let got: LoadedThumbnail | null = null;
  await until(async () => {
    got = await loadedThumbnail(page, n);
    return got !== null && got.src.startsWith('/ipc/picture?') && got.src !== before;
  }, `the thumbnail of row ${n + 1}`);
  return got!;
}

// Holds the page's calls of one command until released.
export async function holdCommand(page: Page, cmd: string, when: (args: Record<string, unknown>) => boolean = () => true) {
  const held: Route[] = [];
  const handler = async (route: Route) => {
    const body = route.request().postDataJSON() as { cmd?: string; args?: Record<string, unknown> };
    if (body?.cmd === cmd && when(body.args ?? {})) held.push(route);
    else await route.fallback();
  };
  await page.route('**/ipc', handler);
  return {
    count: () => held.length,
    async release() {
      await page.unroute('**/ipc', handler);
      for (const r of held.splice(0)) await r.fallback();
    },
  };
}

export const until = async (cond: () => boolean | Promise<boolean>, what: string, ms = DEADLINE_MS) => {
  const deadline = Date.now() + ms;
  while (!(await cond())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
};

// Switches the shell to its dark variant in the settings, then opens the
// editor by the router so that the shell keeps it.
export async function openEditorDark(page: Page, app: App, recordingId: string) {
  await page.goto(`${app.origin}/settings`);
  await toggleDarkMode(page);
  await page.locator('.app-layout.dark').waitFor();
  await openEditorInPage(page, recordingId);
  await page.locator('.editor-layout').waitFor();
}

// Mean absolute difference of red, green and blue between two Base64
// pictures inside a box, decoded in the page.
export function meanDiff(page: Page, a: string, b: string, box: Rect): Promise<number> {
  return page.evaluate(
    async ({ a, b, box }) => {
      const pixels = async (base64: string) => {
        const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        const bitmap = await createImageBitmap(new Blob([bytes]));
        const canvas = document.createElement('canvas');
        canvas.width = bitmap.width;
        canvas.height = bitmap.height;
        const ctx = canvas.getContext('2d')!;
        ctx.drawImage(bitmap, 0, 0);
        return ctx.getImageData(box.x, box.y, box.w, box.h).data;
      };
      const [pa, pb] = await Promise.all([pixels(a), pixels(b)]);
      let sum = 0;
      for (let i = 0; i < pa.length; i += 4) {
        sum += Math.abs(pa[i] - pb[i]) + Math.abs(pa[i + 1] - pb[i + 1]) + Math.abs(pa[i + 2] - pb[i + 2]);
      }
      return sum / ((pa.length / 4) * 3);
    },
    { a, b, box },
  );
}

// Opens the editor on a recording by its address and waits for it.
export async function openEditor(app: App, page: Page, recordingId: string, timeout = 30_000) {
  await page.goto(`${app.origin}/editor/${recordingId}`);
  await page.locator('.editor-layout').waitFor({ timeout });
  return page;
}

// A long recording of full-HD screenshots, each with a coloured box at its
// action point and its number written on it.
export async function saveLongRecording(app: App, page: Page, pictures: ReturnType<typeof pictureFolder>, count: number, title: string) {
  const steps: StepSpec[] = [];
  for (let i = 0; i < count; i++) {
    const x = 100 + ((i * 197) % 1700);
    const y = 80 + ((i * 113) % 900);
    const shot = await drawJpeg(page, {
      width: 1920,
      height: 1080,
      boxes: [{ x: x - 50, y: y - 20, w: 100, h: 40, color: `hsl(${(i * 37) % 360}, 70%, 45%)` }],
      label: `screen ${i + 1}`,
      quality: 0.85,
    });
    steps.push({ title: `步骤 ${i + 1}`, picture: pictures.write(shot), x, y, crop_w: 100, crop_h: 40 });
  }
  return saveRecording(app, title, steps);
}

// Installed before the page's own script: the time of every canvas encoding,
// which is how the editor makes a step's crop.
export function watchEncodings() {
  const w = window as unknown as { __encodings: number[] };
  w.__encodings = [];
  const toBlob = HTMLCanvasElement.prototype.toBlob;
  HTMLCanvasElement.prototype.toBlob = function (...args: Parameters<typeof toBlob>) {
    w.__encodings.push(performance.now());
    return toBlob.apply(this, args);
  };
}

// The times of the encodings since the page loaded, by its clock.
export const encodings = (page: Page) => page.evaluate(() => (window as unknown as { __encodings: number[] }).__encodings);
