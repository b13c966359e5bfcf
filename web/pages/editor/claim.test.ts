import { afterEach, describe, expect, it, vi } from 'vitest';
import { claimRecording } from './claim';

afterEach(() => vi.restoreAllMocks());

describe('claimRecording', () => {
  it.each<{ name: string; stillShown: boolean; failing?: string; sent: string[]; warned: boolean }>([
    { name: 'names the user, then claims', stillShown: true, sent: ['name u1', 'claim_recording r1 u1'], warned: false },
    { name: 'claims nothing once the editor moved on', stillShown: false, sent: ['name u1'], warned: false },
    { name: 'warns when the claim fails', stillShown: true, failing: 'claim_recording', sent: ['name u1', 'claim_recording r1 u1'], warned: true },
  ])('$name', async ({ stillShown, failing, sent, warned }) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const calls: string[] = [];
    const nameUser = async (userId: string) => {
      calls.push(`name ${userId}`);
    };
    const call = async (cmd: string, args?: Record<string, unknown>) => {
      calls.push([cmd, args?.recordingId, args?.userId].filter(Boolean).join(' '));
      if (cmd === failing) throw 'database is locked';
      return null;
    };
    await claimRecording(nameUser, call, 'r1', 'u1', () => stillShown);
    expect(calls).toEqual(sent);
    expect(warn.mock.calls.map((c) => c.join(' '))).toEqual(warned ? ['[sarvik] 归属当前教程到账号失败: database is locked'] : []);
  });
});
