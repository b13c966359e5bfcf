// Publishing a recording to the web service, which the stub stands in for:
// the draft's fallbacks, the guide id on a second upload and from the
// content search, what pictures go and at what size, a draft of 50 full-HD
// steps, masking before upload with real recognition, the time-out, the
// tools row signed out, and the cloud-save prompt.

import { createHash } from 'node:crypto';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { OCR_DEADLINE_MS, OCR_TEST_TIMEOUT_MS } from './deadline';
import { drawJpeg, holdCommand, openEditor, openEditorInPage, pictureFolder, saveLongRecording, saveRecording, until } from './editor_fixtures';
import { failCommand, invoke, signInAgain, signInBeforeLoad, signOutInPage } from './fixtures';
import { startApp, useBrowser } from './harness';
import { startStubServer, type StubRequest } from './stub_server';

const stub = await startStubServer();
const app = await startApp({ env: { SARVIK_TEST_SITE_URL: stub.url, SARVIK_SIM_OCR: 'tesseract' } });
afterAll(() => stub.stop());

const USER = { id: 'u1', email: 'me@example.com', display_name: '测试用户', bio: '', avatar: '' };
const TOKEN = 'tok-e2e';
const XSS_TITLE = '<img src=x onerror=alert(1)>';

// When the editor and the prompt first appear, by the page's own clock.
function watchAppearances() {
  const seen: Record<string, number> = {};
  (window as unknown as { __seen: Record<string, number> }).__seen = seen;
  new MutationObserver(() => {
    for (const sel of ['.editor-layout', '.cloud-prompt'])
      if (!(sel in seen) && document.querySelector(sel)) seen[sel] = performance.now();
  }).observe(document, { childList: true, subtree: true });
}

// Width and height of a JPEG from its frame header.
function jpegSize(base64: string): [number, number] {
  const b = Buffer.from(base64, 'base64');
  for (let i = 2; i < b.length - 9; ) {
    if (b[i] !== 0xff) return [0, 0];
    const marker = b[i + 1];
    if (marker >= 0xc0 && marker <= 0xc3) return [b.readUInt16BE(i + 7), b.readUInt16BE(i + 5)];
    i += 2 + b.readUInt16BE(i + 2);
  }
  return [0, 0];
}

const bodyOf = (r: StubRequest) => JSON.parse(r.body) as Record<string, unknown> & { steps: Record<string, unknown>[] };

describe.skipIf(!app)('publishing to the web service', () => {
  const browser = useBrowser(app!, async (page) => {
    await signInBeforeLoad(page, { user: USER, token: TOKEN });
    await page.addInitScript(watchAppearances);
    page.on('dialog', (d) => {
      throw new Error(`the page opened a dialog: ${d.message()}`);
    });
  });
  let pictures: ReturnType<typeof pictureFolder>;
  afterAll(() => pictures?.remove());

  let recording = '';
  let sensitive = '';
  let beforeB64 = '';
  let afterB64 = '';
  beforeAll(async () => {
    const { page } = browser();
    pictures = pictureFolder(app!);
    const wide = await drawJpeg(page, { width: 2560, height: 1440, label: 'main wide' });
    const before = await drawJpeg(page, { width: 1000, height: 600, label: 'before' });
    const after = await drawJpeg(page, { width: 1000, height: 600, label: 'after' });
    const small = await drawJpeg(page, { width: 800, height: 500, label: 'small' });
    beforeB64 = before.toString('base64');
    afterB64 = after.toString('base64');
    recording = await saveRecording(app!, '报销流程', [
      { title: '打开报销单', picture: pictures.write(wide), before: pictures.write(before), after: pictures.write(after), x: 600, y: 400 },
      { title: XSS_TITLE, picture: pictures.write(small), x: 100, y: 100 },
      { title: '提交', description: '点击提交按钮' },
    ]);
    await invoke(app!, 'save_recording_translations', {
      recordingId: recording,
      translations: { __orig: { title: '报销流程', steps: {} }, en: { title: 'Expenses', steps: { '0': { title: 'Open the form', description: '' } } } },
    });
    const phone = await drawJpeg(page, { width: 1280, height: 720, texts: [{ x: 200, y: 300, text: '联系电话 13812345678', size: 40 }] });
    sensitive = await saveRecording(app!, '含手机号', [{ title: '拨打 13812345678', picture: pictures.write(phone), x: 400, y: 340 }]);
    // Masking is on by default; the tests that do not look at it turn it off.
    await invoke(app!, 'set_redaction_config', { config: { redact_before_export: false } });
    stub.answer('/api/categories', { body: { ok: true, categories: [{ id: 'cat-a', name: '网站分类 A', slug: 'a' }, { id: 'cat-b', name: '网站分类 B', slug: 'b' }] } });
    stub.answer('/api/guides/upload', { body: { ok: true, guide: { id: 'g1' } } });
  }, 120_000);

  const open = (id: string) => openEditor(app!, browser().page, id);
  const openDialog = async (page: Page) => {
    await page.locator('.editor-tools-btn').click();
    await page.locator('.tools-dropdown-item', { hasText: '上传网站' }).click();
    await page.locator('.publish-dialog').waitFor();
  };
  const toast = (page: Page) => page.locator('.editor-toast');
  // The next toast's text, for a failure that says what came instead.
  const nextToast = async (page: Page, timeout = 30_000) => {
    await toast(page).waitFor({ timeout });
    const text = await toast(page).locator('span').first().innerText();
    await page.locator('.editor-toast-close').click();
    return text;
  };
  const uploads = () => stub.requestsTo('/api/guides/upload');

  it('saves a draft of an empty form with the fallbacks, the seen pictures only, at most 1280 px wide', async () => {
    const page = await open(recording);
    stub.clear();
    await openDialog(page);
    await page.locator('.publish-choice', { hasText: '存草稿' }).click();
    expect(await nextToast(page)).toBe('草稿已保存！');
    expect(uploads()).toHaveLength(1);
    const request = uploads()[0];
    expect(request.headers.authorization).toBe(`Bearer ${TOKEN}`);
    const body = bodyOf(request);
    expect(body).toMatchObject({
      title: '报销流程',
      summary: '',
      app_name: 'e2e',
      category: 'cat-a',
      tags: [],
      software: [],
      description: '',
      visibility: 'public',
      status: 'draft',
      downloadable: 'yes',
      translations: { en: { title: 'Expenses' } },
    });
    expect(body).not.toHaveProperty('guide_id');
    expect(body.translations).not.toHaveProperty('__orig');
    expect(String(body.cover_base64)).toMatch(/^data:image\/jpeg;base64,/);
    expect(body.steps.map((s) => s.title)).toEqual(['打开报销单', XSS_TITLE, '提交']);
    // The editor never shows the before and after pictures: they stay home.
    for (const step of body.steps) {
      expect(Object.keys(step)).not.toContain('before_screenshot_base64');
      expect(Object.keys(step)).not.toContain('after_screenshot_base64');
    }
    for (const r of stub.requests()) {
      // a piece of the pictures' own data, not of the headers all share
      expect(r.body).not.toContain(beforeB64.slice(beforeB64.length / 2, beforeB64.length / 2 + 400));
      expect(r.body).not.toContain(afterB64.slice(afterB64.length / 2, afterB64.length / 2 + 400));
    }
    expect(jpegSize(String(body.steps[0].screenshot_base64))).toEqual([1280, 720]);
    expect(jpegSize(String(body.steps[1].screenshot_base64))).toEqual([800, 500]);
    expect(body.steps[2]).not.toHaveProperty('screenshot_base64');
    // The content search ran first and found nothing.
    expect(stub.requestsTo('/api/collections/guides/records')).toHaveLength(1);
    expect(await page.locator('.publish-dialog').count()).toBe(0);
  });

  it('updates the same guide the second time, and shows step titles as text', async () => {
    const { page } = browser();
    stub.clear();
    await openDialog(page);
    await page.locator('.publish-choice', { hasText: '发布' }).first().click();
    const options = await page.locator('.publish-step-cover option').allInnerTexts();
    expect(options).toEqual(['选择步骤截图作为封面…', '第1步：打开报销单', `第2步：${XSS_TITLE}`]);
    expect(await page.locator('.publish-dialog img[src="x"]').count()).toBe(0);

    // A publication asks for a category even where a draft would not.
    await page.locator('.publish-title-input').fill('  报销教程  ');
    await page.locator('.publish-chip-input input').first().fill('Excel');
    await page.keyboard.press('Enter');
    await page.locator('.publish-primary-btn').click();
    expect(await nextToast(page)).toBe('请选择分类');
    expect(uploads()).toHaveLength(0);
    await page.locator('.publish-category').selectOption('cat-b');
    await page.locator('.publish-primary-btn').click();
    expect(await nextToast(page)).toBe('教程已更新，点赞/评论/收藏已保留');
    const body = bodyOf(uploads()[0]);
    expect(body).toMatchObject({ guide_id: 'g1', status: 'published', title: '报销教程', app_name: 'Excel', software: ['Excel'], category: 'cat-b' });
    // The known id needs no search.
    expect(stub.requestsTo('/api/collections/guides/records')).toHaveLength(0);
  });

  it('finds the guide by its content when local storage lost its id', async () => {
    const { page } = browser();
    await page.evaluate((id) => {
      localStorage.removeItem(`sarvik_pub_${id}`);
      localStorage.removeItem(`sarvik_pubform_${id}`);
    }, recording);
    stub.clear();
    stub.answer('/api/collections/guides/records', { body: { items: [{ id: 'g1', slug: 'bx' }] } });
    await openDialog(page);
    await page.locator('.publish-choice', { hasText: '存草稿' }).click();
    expect(await nextToast(page)).toBe('草稿已更新！');
    const body = bodyOf(uploads()[0]);
    expect(body.guide_id).toBe('g1');
    const [search] = stub.requestsTo('/api/collections/guides/records');
    const content = JSON.stringify({ title: body.title, app_name: body.app_name, steps: body.steps.map((s) => s.title) });
    const hash = createHash('sha256').update(content, 'utf8').digest('hex');
    expect(search.query.get('filter')).toBe(`content_hash = "${hash}" && owner = "${USER.id}"`);
    expect([search.query.get('fields'), search.query.get('perPage'), search.headers.authorization]).toEqual(['id,slug', '1', `Bearer ${TOKEN}`]);
  });

  it('saves a draft of 50 full-HD steps with every step, and says so', async () => {
    const { page } = browser();
    const steps = 50;
    const long = await saveLongRecording(app!, page, pictures, steps, '长录制');
    await openEditor(app!, page, long, 120_000);
    stub.clear();
    stub.answer('/api/collections/guides/records', { body: { items: [] } });
    await openDialog(page);
    // Every toast from the click on, kept by the page itself: one that shows
    // while the large body below is read, or that a later one replaces, is
    // still seen, and a failure says what the page said instead.
    await page.evaluate(() => {
      const w = window as unknown as { __toasts: string[] };
      w.__toasts = [];
      new MutationObserver(() => {
        const text = document.querySelector('.editor-toast span')?.textContent;
        if (text && w.__toasts[w.__toasts.length - 1] !== text) w.__toasts.push(text);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    const toasts = () => page.evaluate(() => (window as unknown as { __toasts: string[] }).__toasts);
    await page.locator('.publish-choice', { hasText: '存草稿' }).click();
    const [upload] = await stub.waitFor('/api/guides/upload', 1, 180_000);
    const sent = bodyOf(upload).steps;
    expect(sent.map((s) => s.title)).toEqual(Array.from({ length: steps }, (_, i) => `步骤 ${i + 1}`));
    expect(sent.every((s) => String(s.screenshot_base64).length > 0)).toBe(true);
    await until(async () => (await toasts()).length > 0, 'a toast after the upload', 120_000);
    expect(await toasts()).toEqual(['草稿已保存！']);
  }, 420_000);

  it('masks what leaves with the switch on, and sends nothing when masking fails', async () => {
    await invoke(app!, 'set_redaction_config', { config: { redact_before_export: true, mode: 'block' } });
    try {
      const page = await open(sensitive);
      stub.clear();
      stub.answer('/api/collections/guides/records', { body: { items: [] } });
      await openDialog(page);
      const held = await holdCommand(page, 'redact_upload_copy');
      await page.locator('.publish-choice', { hasText: '存草稿' }).click();
      await page.locator('.publish-choice', { hasText: '脱敏 1/1…' }).waitFor();
      await held.release();
      expect(await nextToast(page, OCR_DEADLINE_MS)).toBe('草稿已保存！');
      const body = bodyOf(uploads()[0]);
      expect(body.steps[0].title).toBe('拨打 [已隐藏]');
      const sent = String(body.steps[0].screenshot_base64);
      const original = (await invoke<{ steps: { screenshot_base64: string }[] }>(app!, 'load_recording', { id: sensitive })).steps[0].screenshot_base64;
      const colours = await page.evaluate(
        async ({ sent, original }) => {
          const at = async (b64: string, x: number, y: number) => {
            const bitmap = await createImageBitmap(await (await fetch(`data:image/jpeg;base64,${b64}`)).blob());
            const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
            const ctx = canvas.getContext('2d')!;
            ctx.drawImage(bitmap, 0, 0);
            return Array.from(ctx.getImageData(x, y, 1, 1).data.slice(0, 3));
          };
          // on the number, and far from it
          return { sentOn: await at(sent, 420, 340), originalOn: await at(original, 420, 340), sentOff: await at(sent, 1100, 650), originalOff: await at(original, 1100, 650) };
        },
        { sent, original },
      );
      const near = (a: number[], b: number[], d: number) => a.every((v, i) => Math.abs(v - b[i]) <= d);
      expect(near(colours.sentOn, [0x21, 0x29, 0x36], 16)).toBe(true);
      expect(near(colours.originalOn, [0x21, 0x29, 0x36], 16)).toBe(false);
      expect(near(colours.sentOff, colours.originalOff, 16)).toBe(true);

      stub.clear();
      const failing = await failCommand(page, 'redact_upload_copy', 'OCR 服务不可用');
      await openDialog(page);
      await page.locator('.publish-choice', { hasText: '存草稿' }).click();
      expect(await nextToast(page)).toBe('脱敏失败，未上传：OCR 服务不可用');
      await page.waitForTimeout(300);
      expect(uploads()).toHaveLength(0);
      expect(await page.locator('.publish-dialog').count()).toBe(1);
      await failing.restore();
    } finally {
      await invoke(app!, 'set_redaction_config', { config: { redact_before_export: false } });
    }
  }, OCR_TEST_TIMEOUT_MS);

  it('refuses a cover file that is too large or no picture, and keeps the cover it had', async () => {
    const page = await open(recording);
    await openDialog(page);
    await page.locator('.publish-choice', { hasText: '发布' }).first().click();
    await page.locator('.publish-step-cover').selectOption({ index: 2 });
    const preview = page.locator('.publish-cover-preview');
    await preview.waitFor();
    const chosen = await preview.getAttribute('src');
    const file = page.locator('.publish-cover-actions input[type="file"]');
    await file.setInputFiles({ name: 'not-a-picture.png', mimeType: 'image/png', buffer: Buffer.from('no picture here') });
    expect(await nextToast(page)).toBe('无法使用这张图片作为封面');
    expect(await preview.getAttribute('src')).toBe(chosen);
    // A good picture padded to one byte over the limit is refused by its size
    // alone. The file is made in the page: sent from here, its 20 MB would
    // cross the browser's debugging pipe, which outlasts any timeout on a
    // busy machine.
    await file.evaluate(async (input: HTMLInputElement, size) => {
      const canvas = document.createElement('canvas');
      canvas.width = canvas.height = 16;
      const jpeg = await new Promise<Blob>((done) => canvas.toBlob((b) => done(b!), 'image/jpeg'));
      const picked = new DataTransfer();
      picked.items.add(new File([jpeg, new ArrayBuffer(size - jpeg.size)], 'huge.jpg', { type: 'image/jpeg' }));
      input.files = picked.files;
      input.dispatchEvent(new Event('change', { bubbles: true }));
    }, 20 * 1024 * 1024 + 1);
    expect(await nextToast(page)).toBe('无法使用这张图片作为封面');
    expect(await preview.getAttribute('src')).toBe(chosen);
    const picture = await drawJpeg(page, { width: 1600, height: 900, label: 'cover' });
    await file.setInputFiles({ name: 'cover.jpg', mimeType: 'image/jpeg', buffer: picture });
    await until(async () => (await preview.getAttribute('src')) !== chosen, 'the new cover');
    const src = (await preview.getAttribute('src'))!;
    expect(jpegSize(src.slice(src.indexOf(',') + 1))).toEqual([720, 405]);
    await page.locator('.publish-close').click();
  });

  it('signed out: the row opens the login page, and the cloud-save prompt comes once after 400 ms', async () => {
    const { page } = browser();
    await signOutInPage(page);
    await page.evaluate(() => sessionStorage.setItem('sarvik_show_login_prompt', '1'));
    const page2 = await open(recording);
    await page2.locator('.cloud-prompt').waitFor();
    const seen = await page2.evaluate(() => (window as unknown as { __seen: Record<string, number> }).__seen);
    expect(seen['.cloud-prompt'] - seen['.editor-layout']).toBeGreaterThanOrEqual(390);
    await page2.locator('.cloud-prompt-later', { hasText: '暂不需要' }).click();
    expect(await page2.locator('.cloud-prompt').count()).toBe(0);
    await openEditorInPage(page2, sensitive);
    await page2.locator('.editor-layout').waitFor();
    await page2.waitForTimeout(800);
    expect(await page2.locator('.cloud-prompt').count()).toBe(0);

    await page2.locator('.editor-tools-btn').click();
    await page2.locator('.tools-dropdown-item', { hasText: '登录后上传' }).click();
    const wanted = `${stub.url}/author/login?redirect=sarvik://auth`;
    await until(async () => JSON.stringify(await app!.request('/__test/opener-log')).includes(wanted), 'the login page opened').catch(
      async (e) => {
        throw new Error(`${e}; opener log ${JSON.stringify(await app!.request('/__test/opener-log'))}; toast ${await toast(page2).allInnerTexts()}`);
      },
    );
    expect(await page2.locator('.publish-dialog').count()).toBe(0);
    await signInAgain(page2);
  });

  // The page's clock is fake from here on: this goes last.
  it('gives up on a service that never answers 90 seconds after the body went out', async () => {
    const page = await open(recording);
    stub.clear();
    stub.answer('/api/guides/upload', { none: true });
    await page.clock.install();
    // When the browser told the page the whole body was sent, which on a
    // busy machine comes a while after the service has it: the limit counts
    // from there. A listener added in send() runs after the page's own.
    await page.evaluate(() => {
      const w = window as unknown as { __bodySent?: number };
      const send = XMLHttpRequest.prototype.send;
      XMLHttpRequest.prototype.send = function (this: XMLHttpRequest, body) {
        this.upload.addEventListener('load', () => (w.__bodySent = Date.now()));
        send.call(this, body);
      };
    });
    await openDialog(page);
    await page.locator('.publish-choice', { hasText: '存草稿' }).click();
    await stub.waitFor('/api/guides/upload');
    const bodySent = () => page.evaluate(() => (window as unknown as { __bodySent?: number }).__bodySent);
    await until(async () => (await bodySent()) !== undefined, 'the page told the body was sent');
    const sent = (await bodySent())!;
    await page.clock.pauseAt(sent + 20_000);
    await page.clock.runFor(69_000);
    expect(await toast(page).filter({ hasText: '发布超时' }).count()).toBe(0);
    await page.clock.runFor(1_500);
    expect(await nextToast(page)).toBe('发布超时（90秒），请检查网络后重试');
    expect(await page.locator('.publish-dialog').count()).toBe(1);
  });
});
