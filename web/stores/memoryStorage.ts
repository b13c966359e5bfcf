// A Storage held in memory, for the unit tests of code that keeps things in
// local storage (the tests run without a browser). `full` makes every write
// fail as a full storage does.
export class MemoryStorage implements Storage {
  private items = new Map<string, string>();
  full = false;
  constructor(initial: Record<string, string> = {}) {
    for (const [k, v] of Object.entries(initial)) this.items.set(k, v);
  }
  get length() {
    return this.items.size;
  }
  clear() {
    this.items.clear();
  }
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  key(index: number) {
    return [...this.items.keys()][index] ?? null;
  }
  removeItem(key: string) {
    this.items.delete(key);
  }
  setItem(key: string, value: string) {
    if (this.full) throw new DOMException('full', 'QuotaExceededError');
    this.items.set(key, String(value));
  }
  keys() {
    return [...this.items.keys()];
  }
}
