import { describe, expect, it } from 'vitest';
import { fetchPictures, picturesToFetch, type PictureArrival } from './pictureLoad';

type Fetch = { id: string; resolve(v: string | null): void; reject(e: unknown): void };

function scripted() {
  const fetches: Fetch[] = [];
  const fetchOne = (id: string) => new Promise<string | null>((resolve, reject) => fetches.push({ id, resolve, reject }));
  return { fetches, fetchOne };
}
// Waits past the batches' flush: its timer is set while the fetches'
// answers are handled, which a loaded machine may stretch past a first
// timer set before them, so the wait's own timer is set only after them.
const settle = () => new Promise((r) => setTimeout(() => setTimeout(r, 5), 0));

describe('the pictures of an opening', () => {
  it('fetches only steps with a stored path and no picture', () => {
    const steps = [
      { id: 'a', screenshot_path: '/s/a.jpg', screenshot_base64: null },
      { id: 'b', screenshot_path: '', screenshot_base64: null },
      { id: 'c', screenshot_path: '/s/c.jpg', screenshot_base64: 'given' },
    ];
    expect(picturesToFetch(steps).map((s) => s.id)).toEqual(['a']);
  });

  it('fetches a few at a time in order, hands them on in batches and names those that did not come', async () => {
    const { fetches, fetchOne } = scripted();
    const batches: PictureArrival[][] = [];
    const done = fetchPictures(['a', 'b', 'c', 'd', 'e'], fetchOne, (b) => batches.push(b), {
      live: () => true,
      concurrency: 2,
      flushMs: 0,
    });
    expect(fetches.map((f) => f.id)).toEqual(['a', 'b']);
    fetches[1].resolve('B');
    fetches[0].resolve(null);
    await settle();
    expect(fetches.map((f) => f.id)).toEqual(['a', 'b', 'c', 'd']);
    expect(batches).toEqual([[{ id: 'b', base64: 'B' }]]);
    fetches[2].reject('HTTP 500');
    fetches[3].resolve('D');
    await settle();
    fetches[4].resolve('E');
    expect((await done).sort()).toEqual(['a', 'c']);
    expect(batches.flat().map((a) => a.id)).toEqual(['b', 'd', 'e']);
  });

  it('stops fetching and hands nothing on once the pictures are no longer wanted', async () => {
    const { fetches, fetchOne } = scripted();
    let live = true;
    const batches: PictureArrival[][] = [];
    const done = fetchPictures(['a', 'b', 'c'], fetchOne, (b) => batches.push(b), { live: () => live, concurrency: 1 });
    live = false;
    fetches[0].resolve('A');
    await done;
    expect([fetches.length, batches]).toEqual([1, []]);
  });
});
