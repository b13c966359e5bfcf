// Avatars as data URLs, in memory and mirrored in local storage, so the
// title bar and the account pages show a picture without asking the website
// each time. A user's new avatar replaces that user's older entries.

import { avatarUrl } from './site';

export const AVATAR_PREFIX = 'sarvik-avatar:';
export const MAX_AVATAR_BYTES = 1 << 20;

const memory = new Map<string, string>();

export const avatarKey = (userId: string, file: string) => `${userId}/${file}`;

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

// The cached picture: from memory, else from local storage (then kept in
// memory too), else null.
export function cachedAvatar(userId: string, file: string): string | null {
  const key = avatarKey(userId, file);
  const held = memory.get(key);
  if (held !== undefined) return held;
  const stored = storage()?.getItem(AVATAR_PREFIX + key) ?? null;
  if (stored !== null) memory.set(key, stored);
  return stored;
}

async function dataUrlOf(blob: Blob): Promise<string> {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return `data:${blob.type};base64,${btoa(binary)}`;
}

function forgetOlder(userId: string, keep: string) {
  const mine = `${userId}/`;
  for (const key of [...memory.keys()]) if (key.startsWith(mine) && key !== keep) memory.delete(key);
  const s = storage();
  if (!s) return;
  const stale: string[] = [];
  for (let i = 0; i < s.length; i++) {
    const k = s.key(i);
    if (k && k.startsWith(AVATAR_PREFIX + mine) && k !== AVATAR_PREFIX + keep) stale.push(k);
  }
  for (const k of stale) s.removeItem(k);
}

// Fetches and keeps the avatar unless it is in memory already. Throws on a
// failure status, a picture over 1 MiB or a body that is not an image; the
// callers ignore every failure.
export async function fetchAvatar(userId: string, file: string): Promise<void> {
  const key = avatarKey(userId, file);
  if (memory.has(key)) return;
  const response = await fetch(avatarUrl(userId, file));
  if (response.status < 200 || response.status >= 300) throw new Error(`avatar fetch HTTP ${response.status}`);
  const announced = Number(response.headers.get('Content-Length') ?? '0');
  if (announced > MAX_AVATAR_BYTES) throw new Error('avatar over 1 MiB');
  const blob = await response.blob();
  if (blob.size > MAX_AVATAR_BYTES) throw new Error('avatar over 1 MiB');
  if (!blob.type.startsWith('image/')) throw new Error(`avatar is not an image (${blob.type || 'no type'})`);
  const url = await dataUrlOf(blob);
  forgetOlder(userId, key);
  memory.set(key, url);
  try {
    storage()?.setItem(AVATAR_PREFIX + key, url);
  } catch {
    // A full storage keeps the picture in memory only.
  }
}

// Caches the user's avatar, ignoring every failure.
export function cacheAvatar(userId: string, file: string): void {
  if (!userId || !file) return;
  fetchAvatar(userId, file).catch(() => {});
}

// For tests: the memory is one per page.
export function clearAvatarMemory() {
  memory.clear();
}
