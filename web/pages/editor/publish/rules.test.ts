import { execFileSync } from 'node:child_process';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { findEarlierGuide } from './publishStore';
import { detailScore } from './pictures';
import {
  BUILTIN_CATEGORIES,
  categoriesOrBuiltin,
  chooseCover,
  contentHash,
  contentText,
  detailOfPixels,
  emptyForm,
  formFromStored,
  guideRecord,
  storedFormText,
  textsOf,
  uploadFailureMessage,
  uploadFields,
  uploadSuccessMessage,
  withTexts,
  type Category,
  type PublishStatus,
} from './rules';

const site: Category[] = [
  { id: 'c1', name: '网站分类一', slug: 'one' },
  { id: 'c2', name: '网站分类二', slug: 'two' },
];

describe('the fields an upload sends', () => {
  const form = (title: string, applications: string[], category = '') => ({ title, applications, category });
  it.each([
    ['draft, empty form', 'draft', form('', []), { title: '报销流程', app_name: 'Excel' }, site,
      { title: '报销流程', appName: 'Excel', category: 'c1', applications: [] }],
    ['draft, nothing to fall back on', 'draft', form('  ', ['  ']), { title: ' ', app_name: '' }, [],
      { title: '未命名教程', appName: '网页应用', category: 'other', applications: [] }],
    ['draft, no recording loaded', 'draft', form('', []), null, BUILTIN_CATEGORIES,
      { title: '未命名教程', appName: '网页应用', category: 'software', applications: [] }],
    ['publication, trimmed', 'published', form(' 标题 ', [' Chrome ', '', 'Excel'], 'c2'), null, site,
      { title: '标题', appName: 'Chrome', category: 'c2', applications: ['Chrome', 'Excel'] }],
  ] as const)('%s', (_, status, f, recording, categories, want) => {
    expect(uploadFields({ ...f, applications: [...f.applications] }, status as PublishStatus, recording, categories)).toEqual({
      ok: true,
      fields: want,
    });
  });

  it.each([
    ['no title', form(' ', ['Excel'], 'c1'), '请填写标题'],
    ['no application', form('标题', [' '], 'c1'), '请至少填写一个涉及应用'],
    // a draft would have taken the first category
    ['no category', form('标题', ['Excel']), '请选择分类'],
  ])('a publication with %s stops', (_, f, error) => {
    expect(uploadFields(f, 'published', { title: '录制', app_name: 'App' }, site)).toEqual({ ok: false, error });
  });
});

describe('the content search', () => {
  it('hashes the content text as sha256sum does', async () => {
    const text = contentText(' 报销 “流程” ', 'Excel', ['打开 “表格”', 'Click \\ save']);
    expect(text).toBe('{"title":"报销 “流程”","app_name":"Excel","steps":["打开 “表格”","Click \\\\ save"]}');
    const expected = execFileSync('sha256sum', { input: Buffer.from(text, 'utf8') }).toString().slice(0, 64);
    expect(await contentHash(text)).toBe(expected);
  });

  afterEach(() => vi.unstubAllGlobals());
  const answering = (answer: () => Promise<Response>) => {
    const fetch = vi.fn(answer);
    vi.stubGlobal('fetch', fetch);
    return fetch;
  };
  const found = () => Promise.resolve(new Response(JSON.stringify({ items: [{ id: 'g7', slug: 's' }] }), { status: 200 }));

  it('asks for the guide of a plain id with the whole filter encoded', async () => {
    const fetch = answering(found);
    expect(await findEarlierGuide('tok', 'ab12', 'u_1-A')).toBe('g7');
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    const query = url.slice(url.indexOf('?') + 1);
    expect(query).not.toMatch(/[" ]|&&/);
    const params = new URLSearchParams(query);
    expect(params.get('filter')).toBe('content_hash = "ab12" && owner = "u_1-A"');
    expect([params.get('fields'), params.get('perPage')]).toEqual(['id,slug', '1']);
    expect(new Headers(init.headers).get('Authorization')).toBe('Bearer tok');
  });

  it.each([
    ['an id holding a quote', 'u" || owner != "'],
    ['an id holding a backslash', 'u\\'],
    ['no id', ''],
    ['an id of 65 characters', 'a'.repeat(65)],
  ])('does not search with %s', async (_, id) => {
    const fetch = answering(found);
    expect(await findEarlierGuide('tok', 'ab12', id)).toBeNull();
    expect(fetch).not.toHaveBeenCalled();
  });

  it.each([
    ['a failed search', () => Promise.reject(new TypeError('network'))],
    ['no earlier guide', () => Promise.resolve(new Response('{"items":[]}', { status: 200 }))],
    ['a refusal', () => Promise.resolve(new Response('{}', { status: 403 }))],
  ])('%s gives no guide', async (_, answer) => {
    answering(answer);
    expect(await findEarlierGuide('tok', 'ab12', 'u1')).toBeNull();
  });
});

describe('the answer of an upload', () => {
  it.each([
    [200, { ok: true, guide: { id: 'g' } }, null],
    [401, { error: 'token' }, '登录已过期，请重新登录后再发布'],
    [400, { ok: false, error: '缺少标题' }, '参数错误: 缺少标题'],
    [400, {}, '参数错误 (HTTP 400)'],
    [500, 'not json', '服务器错误 (HTTP 500)'],
    [200, { ok: false, error: 'x' }, '发布失败: x'],
    [200, {}, '发布失败 (HTTP 200)'],
    [503, { ok: true }, '发布失败 (HTTP 503)'],
  ])('status %i with %j', (status, answer, want) => {
    expect(uploadFailureMessage(status, answer)).toBe(want);
  });

  it.each([
    ['draft', false, '草稿已保存！'],
    ['draft', true, '草稿已更新！'],
    ['published', false, '发布成功！教程已上传到网站'],
    ['published', true, '教程已更新，点赞/评论/收藏已保留'],
  ] as const)('a %s, guide known before: %s', (status, known, want) => {
    expect(uploadSuccessMessage(status, known)).toBe(want);
  });
});

describe('the category list', () => {
  it.each([
    ['the website list', { kind: 'ok', status: 200, value: site }, site],
    ['an empty list', { kind: 'ok', status: 200, value: [] }, BUILTIN_CATEGORIES],
    ['a refusal', { kind: 'status', status: 500, body: null }, BUILTIN_CATEGORIES],
    ['no answer', { kind: 'unreachable', error: 'offline' }, BUILTIN_CATEGORIES],
  ] as const)('%s', (_, result, want) => {
    expect(categoriesOrBuiltin(result as Parameters<typeof categoriesOrBuiltin>[0])).toEqual(want);
  });
});

describe('the stored form', () => {
  it('comes back as it was sent, a large cover left out', () => {
    const form = { ...emptyForm('录制'), title: ' 标题 ', applications: ['Excel'], tags: ['t'], category: 'c1', downloadable: 'no' as const, scene: '场景', cover: 'data:image/jpeg;base64,AAAA' };
    expect(formFromStored(storedFormText(form, 'g1'), '录制')).toEqual(form);
    const big = { ...form, cover: `data:image/jpeg;base64,${'A'.repeat(1_500_001)}` };
    expect(JSON.parse(storedFormText(big, null))).toMatchObject({ guideId: '', coverBase64: null });
  });

  it.each([
    ['nothing stored', null],
    ['no JSON', '{oops'],
    ['a list', '[1]'],
  ])('%s gives a fresh form titled like the recording', (_, stored) => {
    expect(formFromStored(stored, '录制 7')).toEqual(emptyForm('录制 7'));
  });
});

describe('the guide record', () => {
  it('holds the fields in order, leaving out what is absent', () => {
    const fields = { title: 't', appName: 'a', category: 'c', applications: ['a'] };
    const form = { scene: ' s ', tags: [], downloadable: 'yes' as const };
    const bare = guideRecord({ fields, form, status: 'draft', guideId: null, steps: [], translations: { __orig: {} }, cover: null });
    expect(Object.keys(bare)).toEqual(['title', 'summary', 'app_name', 'category', 'tags', 'software', 'description', 'visibility', 'status', 'downloadable', 'steps']);
    expect(bare.summary).toBe('s');
    const full = guideRecord({ fields, form, status: 'published', guideId: 'g', steps: [], translations: { __orig: {}, en: { title: 'T' } }, cover: 'data:x' });
    expect(Object.keys(full).slice(-4)).toEqual(['guide_id', 'steps', 'translations', 'cover_base64']);
    expect(full.translations).toEqual({ en: { title: 'T' } });
  });

  it('takes the copies\' texts out and puts masked ones back in place', () => {
    const copies = { en: { title: 'T 13812345678', steps: { '0': { title: 'a', description: 'b' } } }, ja: { title: 'J' } };
    const texts = textsOf(copies);
    expect(texts).toEqual(['T 13812345678', 'a', 'b', 'J']);
    expect(withTexts(copies, ['T [已隐藏]', 'a', 'b', 'J'])).toEqual({ ...copies, en: { ...copies.en, title: 'T [已隐藏]' } });
  });
});

describe('the detail score', () => {
  const picture = (lum: (r: number, c: number) => number) => {
    const px = new Uint8ClampedArray(24 * 24 * 4);
    for (let r = 0; r < 24; r++)
      for (let c = 0; c < 24; c++) px.set([lum(r, c), lum(r, c), lum(r, c), 255], (r * 24 + c) * 4);
    return px;
  };
  it.each([
    ['flat', picture(() => 200), 0],
    // variance 47.9167 / 3000 + 23 x 23 steps of 1 / 4000
    ['a gentle ramp', picture((_, c) => c), 47.916666 / 3000 + 529 / 4000],
    ['stripes', picture((_, c) => (c % 2 ? 255 : 0)), 1],
  ])('%s', async (_, px, want) => {
    expect(await detailScore('data:image/png;base64,', async () => px)).toBeCloseTo(want, 5);
  });

  it('is 0.5 for a picture that cannot be decoded', async () => {
    expect(await detailScore('data:image/jpeg;base64,bm90', () => Promise.reject(new Error('decode')))).toBe(0.5);
  });
  it('reads the stripes crosswise as well', () => {
    expect(detailOfPixels(picture((r) => (r % 2 ? 4 : 0)))).toBeCloseTo(4 / 3000 + (23 * 23 * 4) / 4000, 5);
  });
});

describe('the automatic cover', () => {
  const later = (ms: number, v: number) => new Promise<number>((r) => setTimeout(() => r(v), ms));
  it.each([
    ['five equal candidates: the middle one', [0.4, 0.4, 0.4, 0.4, 0.4], [0, 0, 0, 0, 0], 2],
    ['two equal: the one measured first', [0.4, 0.4], [20, 0], 1],
    ['more detail beats the middle', [0.1, 0.1, 0.1, 0.9], [0, 0, 0, 0], 3],
  ])('%s', async (_, details, delays, want) => {
    const ids = details.map((_, i) => i);
    expect(await chooseCover(ids, (i) => later(delays[i], details[i]))).toBe(want);
  });
  it('has nothing to choose from no candidates', async () => {
    expect(await chooseCover([], () => Promise.resolve(1))).toBeNull();
  });
});
