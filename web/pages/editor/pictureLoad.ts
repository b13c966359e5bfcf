// The screenshots of an opened recording come apart from its steps: the
// steps' reply leaves them out, and each is fetched by its step id from the
// bridge's picture route. In one reply, 200 screenshots were 95 MiB of Base64
// that the window's engine read for seconds before the first step showed.

import type { EditorStep } from './types';

// A step's picture as Base64, or null when the route has none for it;
// `first` marks the one asked for ahead of the others.
export type FetchPicture = (stepId: string, first: boolean) => Promise<string | null>;

export interface PictureArrival {
  id: string;
  base64: string;
}

// Fetches under way at once, and how long arrived pictures wait to be handed
// on together (each hand-over draws the step list again).
export const PICTURE_FETCHES = 4;
export const PICTURE_FLUSH_MS = 100;

// The steps whose picture must still be fetched: a stored path, and no
// picture in the reply.
export function picturesToFetch<T extends Pick<EditorStep, 'id' | 'screenshot_path' | 'screenshot_base64'>>(
  steps: readonly T[],
): T[] {
  return steps.filter((s) => !!s.screenshot_path && !s.screenshot_base64);
}

export interface FetchOptions {
  // False once the pictures are no longer wanted (the page left, another load).
  live: () => boolean;
  concurrency?: number;
  flushMs?: number;
  // The id to fetch next when it is still waiting (the step shown in detail),
  // ahead of the given order.
  first?: () => string;
}

// Fetches the pictures of `ids`, a few at a time in the given order, and hands
// them to `deliver` in batches. Resolves, once the last batch is handed on,
// with the ids whose picture did not come (none at the route, or the fetch
// failed).
export async function fetchPictures(
  ids: readonly string[],
  fetchOne: FetchPicture,
  deliver: (arrived: PictureArrival[]) => void,
  { live, concurrency = PICTURE_FETCHES, flushMs = PICTURE_FLUSH_MS, first }: FetchOptions,
): Promise<string[]> {
  const missed: string[] = [];
  let batch: PictureArrival[] = [];
  let timer: ReturnType<typeof setTimeout> | null = null;
  const flush = () => {
    timer = null;
    const arrived = batch;
    batch = [];
    if (arrived.length > 0 && live()) deliver(arrived);
  };
  const waiting = new Set(ids);
  let next = 0;
  const take = (): [string, boolean] | null => {
    const wanted = first?.();
    if (wanted !== undefined && waiting.delete(wanted)) return [wanted, true];
    while (next < ids.length) {
      const id = ids[next++];
      if (waiting.delete(id)) return [id, false];
    }
    return null;
  };
  const worker = async () => {
    for (let taken = take(); taken !== null && live(); taken = take()) {
      const [id, isFirst] = taken;
      let base64: string | null = null;
      try {
        base64 = await fetchOne(id, isFirst);
      } catch {
        base64 = null;
      }
      if (base64 === null) {
        missed.push(id);
        continue;
      }
      batch.push({ id, base64 });
      // The picture someone waits for goes on at once.
      if (isFirst) {
        if (timer !== null) clearTimeout(timer);
        flush();
      } else timer ??= setTimeout(flush, flushMs);
    }
  };
  await Promise.all(Array.from({ length: Math.min(concurrency, ids.length) }, worker));
  if (timer !== null) clearTimeout(timer);
  flush();
  return missed;
}
