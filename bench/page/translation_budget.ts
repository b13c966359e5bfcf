// Writing a stored copy into a 200-step recording, per written step, against
// one `update_step` sent by the page to the same recording, both measured in
// this run: the page should add little beyond the writes themselves. Limit:
// 1.5 times the reference.

import { describe, expect, it } from 'vitest';
import { saveRecording, stepIds } from '../../tests/e2e/editor_fixtures';
import { commandLog, invoke } from '../../tests/e2e/fixtures';
import { gotoListening, startApp, useBrowser } from '../../tests/e2e/harness';
import { limitsHeld } from './measures';

const app = await startApp();

const STEPS = 200;
// The reference is a mean, as the copy's figure is: both take the same share
// of the slow answers a busy machine gives.
const REFERENCE_CALLS = 50;
const MAX_RATIO = 1.5;

const guide = (title: string, prefix: string) => ({
  title,
  steps: Object.fromEntries(Array.from({ length: STEPS }, (_, i) => [String(i), { title: `${prefix} ${i + 1}`, description: `${prefix} description ${i + 1}` }])),
});

describe.skipIf(!app)('applying a copy to 200 steps', () => {
  const browser = useBrowser(app!);

  it('per written step against one update_step', async () => {
    const { page } = browser();
    const steps = Array.from({ length: STEPS }, (_, i) => ({ title: `步骤 ${i + 1}`, description: `说明 ${i + 1}` }));
    const id = await saveRecording(app!, '两百步译文', steps);
    await invoke(app!, 'save_recording_translations', {
      recordingId: id,
      translations: { __orig: guide('两百步译文', '步骤'), en: guide('Two hundred', 'Step'), ja: guide('二百', 'ステップ') },
    });
    const [firstId] = await stepIds(app!, id);
    const log = commandLog(page);
    await gotoListening(page, `${app!.origin}/editor/${id}`);
    await page.locator('.editor-layout').waitFor();
    await log.waitFor('get_recording_translations');

    // One update_step as the page's bridge sends it, on the same recording.
    const reference = () =>
      page.evaluate(
        async ({ stepId, calls }) => {
          const times: number[] = [];
          for (let i = 0; i < calls; i++) {
            const t0 = performance.now();
            const r = await fetch('/ipc', {
              method: 'POST',
              headers: { 'Content-Type': 'application/json' },
              body: JSON.stringify({ cmd: 'update_step', args: { stepId, title: `参考 ${i}`, description: '', actionType: 'click', tip: '' } }),
            });
            await r.json();
            times.push(performance.now() - t0);
          }
          return times.reduce((a, b) => a + b, 0) / times.length;
        },
        { stepId: firstId, calls: REFERENCE_CALLS },
      );

    const apply = async (row: string, done: string) => {
      await page.locator('.translate-menu-btn').click();
      // The page knows of the copy, so the row applies it instead of asking for one.
      await expect.poll(() => page.locator(row).textContent()).toMatch(/^✅/);
      log.clear();
      const t0 = Date.now();
      await page.locator(row).click();
      await page.locator('.editor-toast span', { hasText: done }).first().waitFor({ timeout: 600_000 });
      const ms = Date.now() - t0;
      return ms / log.calls('update_step').length;
    };

    const refBefore = await reference();
    const english = await apply('.translate-row-en', '已切换到English译文');
    const refBetween = await reference();
    const japanese = await apply('.translate-row-ja', '已切换到日本語译文');
    const refAfter = await reference();

    const oneUpdate = [refBefore, refBetween, refAfter].sort((a, b) => a - b)[1];
    const perStep = Math.min(english, japanese);
    const ratio = perStep / oneUpdate;
    console.info(
      `[bench] copy onto ${STEPS} steps: ${english.toFixed(2)} / ${japanese.toFixed(2)} ms per written step; ` +
        `one update_step ${refBefore.toFixed(2)} / ${refBetween.toFixed(2)} / ${refAfter.toFixed(2)} ms (mean of ${REFERENCE_CALLS}); ` +
        `ratio ${ratio.toFixed(2)} (limit ${MAX_RATIO})`,
    );
    if (limitsHeld) expect(ratio).toBeLessThanOrEqual(MAX_RATIO);
    // Some 550 writes, each up to a few seconds on a busy machine.
  }, 1_800_000);
});
