// The redaction tab's rules: the object as the page holds it, the categories,
// and the saver that sends every change whole, one at a time in the order
// made, and after a failure shows what the native side last confirmed.

import { errorText } from '../../services/bridge';
import type { Invoke } from './providers';

export type RedactionMode = 'blur' | 'block';

export interface RedactionConfig {
  enabled: string[];
  custom_patterns: string[];
  mode: RedactionMode;
  redact_before_export: boolean;
}

export const INITIAL_REDACTION: RedactionConfig = { enabled: [], custom_patterns: [], mode: 'blur', redact_before_export: false };

export const redactionCategories: readonly { key: string; label: string }[] = [
  { key: 'id_card', label: '身份证号' },
  { key: 'phone', label: '手机号' },
  { key: 'bank_card', label: '银行卡号' },
  { key: 'email', label: '邮箱' },
  { key: 'api_key', label: 'API Key / Token' },
  { key: 'credit_code', label: '统一社会信用代码' },
  { key: 'qq_wechat', label: 'QQ号 / 微信号' },
  { key: 'password_field', label: '密码 / 口令' },
  { key: 'ip_mac', label: '内网IP / MAC' },
  { key: 'custom', label: '自定义规则' },
];

export const REDACTION_SAVED = '已保存';
export const INVALID_PATTERN_PREFIX = '此规则无效，脱敏时会被跳过：';

const texts = (v: unknown): string[] | null => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : null);

// The stored object as the page holds it. Older objects name the categories
// `enabled_kinds`; the next save writes them as `enabled`.
export function normalizeRedactionConfig(stored: unknown): RedactionConfig {
  const o = (stored && typeof stored === 'object' ? stored : {}) as Record<string, unknown>;
  return {
    enabled: texts(o.enabled) ?? texts(o.enabled_kinds) ?? [],
    custom_patterns: texts(o.custom_patterns) ?? [],
    mode: o.mode === 'block' ? 'block' : 'blur',
    redact_before_export: o.redact_before_export === true,
  };
}

// Checking appends at the end, so the stored order follows the clicks.
export function toggleCategory(enabled: readonly string[], key: string, on: boolean): string[] {
  const rest = enabled.filter((k) => k !== key);
  return on ? [...rest, key] : rest;
}

export interface RedactionView {
  config: RedactionConfig;
  message: string;
}

export interface RedactionSaver {
  current(): RedactionConfig;
  // Applies a change at once and sends the whole new object.
  change(update: (c: RedactionConfig) => RedactionConfig): Promise<void>;
  // The loaded object, which becomes the confirmed one.
  loaded(config: RedactionConfig): void;
}

// Saves go out one at a time (requests on separate connections can reach the
// native side out of order), and answers are read in the same order. After a
// failure the page shows the last object a save stored, not the one before
// the failed change: a later save may have succeeded meanwhile.
export function createRedactionSaver(invoke: Invoke, onView: (view: RedactionView) => void): RedactionSaver {
  let shown: RedactionConfig = INITIAL_REDACTION;
  let confirmed: RedactionConfig = INITIAL_REDACTION;
  let message = '';
  let pending = 0;
  let tail: Promise<unknown> = Promise.resolve();
  const publish = () => onView({ config: shown, message });

  return {
    current: () => shown,
    loaded(config) {
      shown = config;
      confirmed = config;
      publish();
    },
    change(update) {
      const next = update(shown);
      shown = next;
      message = '';
      publish();
      pending++;
      const run = tail.then(() => invoke('set_redaction_config', { config: next }));
      tail = run.catch(() => {});
      return run.then(
        () => {
          pending--;
          confirmed = next;
          message = REDACTION_SAVED;
          // With nothing left to answer, the page shows what is stored, also
          // after an earlier failure had turned it back.
          if (pending === 0) shown = next;
          publish();
        },
        (e) => {
          pending--;
          message = '保存失败: ' + errorText(e);
          shown = confirmed;
          publish();
        },
      );
    },
  };
}

// The compiler's verdict per pattern; the latest request wins.
export function createPatternChecker(invoke: Invoke, onErrors: (errors: (string | null)[]) => void) {
  let seq = 0;
  return (patterns: string[]) => {
    const mine = ++seq;
    if (patterns.length === 0) {
      onErrors([]);
      return;
    }
    invoke<(string | null)[]>('check_redaction_patterns', { patterns }).then(
      (errors) => {
        if (mine === seq) onErrors(errors);
      },
      (e) => {
        if (mine === seq) {
          console.error('check_redaction_patterns failed:', e);
          onErrors([]);
        }
      },
    );
  };
}
