// Preparing the upload of 200 steps of full-HD screenshots, set against a
// reference measured in the same page: one canvas decode and JPEG encode of
// each of the same pictures, one after another. The preparation runs from
// the press on "存草稿" until the stub receives the upload (the fresh load,
// the crops, the scaling to 1280 px, the content search). Limit: 1.5 times
// the reference per picture.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openEditor, pictureFolder, saveLongRecording } from '../../tests/e2e/editor_fixtures';
import { invoke, signInBeforeLoad } from '../../tests/e2e/fixtures';
import { startApp, useBrowser } from '../../tests/e2e/harness';
import { startStubServer } from '../../tests/e2e/stub_server';
import { limitsHeld } from './measures';

const stub = await startStubServer();
const app = await startApp({ env: { SARVIK_TEST_SITE_URL: stub.url } });
afterAll(() => stub.stop());

const STEPS = 200;
const RATIO = 1.5;

describe.skipIf(!app)(`preparing the upload of ${STEPS} steps of 1080p pictures`, () => {
  const browser = useBrowser(app!, (page) =>
    signInBeforeLoad(page, { user: { id: 'u1', email: '', display_name: '', bio: '', avatar: '' }, token: 't' }),
  );
  let pictures: ReturnType<typeof pictureFolder>;
  afterAll(() => pictures?.remove());

  let id = '';
  beforeAll(async () => {
    const { page } = browser();
    pictures = pictureFolder(app!);
    id = await saveLongRecording(app!, page, pictures, STEPS, '长录制');
    await invoke(app!, 'set_redaction_config', { config: { redact_before_export: false } });
    stub.answer('/api/guides/upload', { body: { ok: true, guide: { id: 'g' } } });
  }, 300_000);

  it('per picture against one decode and JPEG encode', async () => {
    const { page } = browser();
    await openEditor(app!, page, id, 120_000);

    const referenceMs = await page.evaluate(async () => {
      const reply = await fetch('/ipc', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        credentials: 'same-origin',
        body: JSON.stringify({ cmd: 'load_recording', args: { id: location.pathname.split('/').pop() } }),
      });
      const { value } = (await reply.json()) as { value: { steps: { screenshot_base64: string }[] } };
      const started = performance.now();
      for (const step of value.steps) {
        const text = atob(step.screenshot_base64);
        const bytes = new Uint8Array(text.length);
        for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
        const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/jpeg' }));
        const canvas = document.createElement('canvas');
        canvas.width = bitmap.width;
        canvas.height = bitmap.height;
        canvas.getContext('2d')!.drawImage(bitmap, 0, 0);
        bitmap.close();
        await new Promise<Blob | null>((r) => canvas.toBlob(r, 'image/jpeg', 0.82));
        canvas.width = 0;
      }
      return (performance.now() - started) / value.steps.length;
    });

    stub.clear();
    await page.locator('.editor-tools-btn').click();
    await page.locator('.tools-dropdown-item', { hasText: '上传网站' }).click();
    const started = Date.now();
    await page.locator('.publish-choice', { hasText: '存草稿' }).click();
    const [upload] = await stub.waitFor('/api/guides/upload', 1, 420_000);
    const preparedMs = (Date.now() - started) / STEPS;

    const ratio = preparedMs / referenceMs;
    console.info(
      `[bench] upload preparation ${preparedMs.toFixed(1)} ms per picture; one decode and JPEG encode ${referenceMs.toFixed(1)} ms; ` +
        `ratio ${ratio.toFixed(2)}x (limit ${RATIO}x); body ${(upload.body.length / 2 ** 20).toFixed(1)} MiB`,
    );
    if (limitsHeld) expect(ratio).toBeLessThanOrEqual(RATIO);
  }, 600_000);
});
