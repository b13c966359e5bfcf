import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryStorage } from '../stores/memoryStorage';
import { AVATAR_PREFIX, cachedAvatar, clearAvatarMemory, fetchAvatar, MAX_AVATAR_BYTES } from './avatarCache';

let local: MemoryStorage;

function serve(status: number, body: Uint8Array, type: string) {
  const fetch = vi.fn(async (_url: string) => new Response(body as unknown as BodyInit, { status, headers: { 'Content-Type': type } }));
  vi.stubGlobal('fetch', fetch);
  return fetch;
}

const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47]);

beforeEach(() => {
  local = new MemoryStorage();
  vi.stubGlobal('localStorage', local);
  clearAvatarMemory();
});
afterEach(() => vi.unstubAllGlobals());

describe('the avatar cache', () => {
  it('keeps a fetched picture as a data URL in memory and storage, and asks once', async () => {
    const fetch = serve(200, PNG, 'image/png');
    await fetchAvatar('u1', 'a.png');
    await fetchAvatar('u1', 'a.png');
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(local.getItem(`${AVATAR_PREFIX}u1/a.png`)).toBe('data:image/png;base64,iVBORw==');
    clearAvatarMemory();
    expect(cachedAvatar('u1', 'a.png')).toBe('data:image/png;base64,iVBORw==');
  });

  it.each([
    { name: 'a failure status', status: 404, body: PNG, type: 'image/png', error: 'avatar fetch HTTP 404' },
    { name: 'a picture over 1 MiB', status: 200, body: new Uint8Array(MAX_AVATAR_BYTES + 1), type: 'image/png', error: '1 MiB' },
    { name: 'a body that is no image', status: 200, body: new TextEncoder().encode('<html>'), type: 'text/html', error: 'not an image' },
  ])('caches nothing for $name', async ({ status, body, type, error }) => {
    serve(status, body, type);
    await expect(fetchAvatar('u1', 'a.png')).rejects.toThrow(error);
    expect(cachedAvatar('u1', 'a.png')).toBeNull();
    expect(local.keys()).toEqual([]);
  });

  it("a user's new avatar replaces that user's older entries only", async () => {
    local.setItem(`${AVATAR_PREFIX}u1/old.png`, 'data:old');
    local.setItem(`${AVATAR_PREFIX}u12/x.png`, 'data:other');
    expect(cachedAvatar('u1', 'old.png')).toBe('data:old');
    serve(200, PNG, 'image/png');
    await fetchAvatar('u1', 'new.png');
    expect(local.keys().sort()).toEqual([`${AVATAR_PREFIX}u1/new.png`, `${AVATAR_PREFIX}u12/x.png`]);
    expect(cachedAvatar('u1', 'old.png')).toBeNull();
  });

  it('a full storage keeps the picture in memory', async () => {
    local.full = true;
    serve(200, PNG, 'image/png');
    await fetchAvatar('u1', 'a.png');
    expect(cachedAvatar('u1', 'a.png')).toMatch(/^data:image\/png;base64,/);
  });
});
