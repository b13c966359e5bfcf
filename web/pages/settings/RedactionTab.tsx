import { Plus } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { invoke } from '../../services/bridge';
import {
  createPatternChecker,
  createRedactionSaver,
  INITIAL_REDACTION,
  INVALID_PATTERN_PREFIX,
  normalizeRedactionConfig,
  REDACTION_SAVED,
  redactionCategories,
  toggleCategory,
  type RedactionConfig,
  type RedactionSaver,
  type RedactionView,
} from './redaction';
import { StatusText, Toggle } from './Toggle';

const MASTER_HINT =
  '脱敏总开关：控制「文本脱敏」「扫描脱敏」和导出时自动脱敏。关闭后这些功能不可用（点击会提示先开启）；要脱敏什么（检测类别 / 自定义规则）在下方自己选。开启后导出 HTML / Markdown / PDF / Word / 长图时也会自动扫描并脱敏截图中的敏感内容，原图与本地数据保持不动';

export function RedactionTab() {
  const [view, setView] = useState<RedactionView>({ config: INITIAL_REDACTION, message: '' });
  const [patternErrors, setPatternErrors] = useState<(string | null)[]>([]);
  const saver = useRef<RedactionSaver | null>(null);
  const check = useRef<((patterns: string[]) => void) | null>(null);
  saver.current ??= createRedactionSaver(invoke, setView);
  check.current ??= createPatternChecker(invoke, setPatternErrors);

  useEffect(() => {
    let live = true;
    invoke('get_redaction_config').then(
      (stored) => {
        if (!live) return;
        saver.current?.loaded(normalizeRedactionConfig(stored));
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  const { config, message } = view;

  // The marks follow the patterns shown: typed, loaded or turned back.
  useEffect(() => {
    check.current?.(config.custom_patterns);
  }, [config.custom_patterns]);

  const change = (update: (c: RedactionConfig) => RedactionConfig) => void saver.current?.change(update);
  const changePatterns = (update: (patterns: string[]) => string[]) => {
    const patterns = update(saver.current!.current().custom_patterns);
    change((c) => ({ ...c, custom_patterns: patterns }));
  };

  return (
    <div className="settings-section">
      <div className="form-group">
        <div className="label">脱敏功能</div>
        <Toggle on={config.redact_before_export} onChange={(on) => change((c) => ({ ...c, redact_before_export: on }))} />
        <div className="hint settings-field-hint">{MASTER_HINT}</div>
      </div>

      <div className="form-group">
        <div className="label">检测类别</div>
        <div className="hint settings-field-hint">取消勾选后，隐私脱敏与分享前检查将跳过对应类别；点击「隐私脱敏」时按此配置执行</div>
        <div className="settings-category-grid">
          {redactionCategories.map(({ key, label }) => (
            <label key={key} className="settings-check">
              <input
                type="checkbox"
                value={key}
                checked={config.enabled.includes(key)}
                onChange={(e) => {
                  const on = e.target.checked;
                  change((c) => ({ ...c, enabled: toggleCategory(c.enabled, key, on) }));
                }}
              />
              {label}
            </label>
          ))}
        </div>
      </div>

      <div className="form-group">
        <div className="label">截图覆盖方式</div>
        <div className="hint settings-field-hint">「扫描截图敏感区域」时对命中的文字区域采用的遮盖方式；手动框选脱敏始终使用模糊</div>
        <div className="settings-radios">
          {(
            [
              ['blur', '高斯模糊'],
              ['block', '实心色块覆盖'],
            ] as const
          ).map(([mode, label]) => (
            <label key={mode} className="settings-check">
              <input type="radio" name="redaction-mode" value={mode} checked={config.mode === mode} onChange={() => change((c) => ({ ...c, mode }))} />
              {label}
            </label>
          ))}
        </div>
      </div>

      <div className="form-group">
        <div className="label">自定义正则规则</div>
        <div className="hint settings-field-hint">每行一条正则表达式，本地脱敏会同样应用这些规则，命中的文字替换为「[已隐藏]」。</div>
        {config.custom_patterns.length === 0 && <div className="hint settings-empty">暂无自定义规则</div>}
        {config.custom_patterns.map((pattern, i) => (
          <div key={i} className="settings-pattern">
            <div className="settings-pattern-row">
              <input
                type="text"
                className="settings-pattern-input"
                placeholder="例如：\b(?:员工编号|工号)[:：]\s*\d{4,}\b"
                value={pattern}
                onChange={(e) => {
                  const text = e.target.value;
                  changePatterns((list) => list.map((p, j) => (j === i ? text : p)));
                }}
              />
              <button type="button" className="btn btn-danger settings-pattern-delete" data-tip="删除这条自定义规则" onClick={() => changePatterns((list) => list.filter((_, j) => j !== i))}>
                删除
              </button>
            </div>
            {patternErrors[i] && (
              <div className="settings-pattern-error">
                {INVALID_PATTERN_PREFIX}
                {patternErrors[i]}
              </div>
            )}
          </div>
        ))}
        <button type="button" className="btn settings-pattern-add" data-tip={'新增一条正则规则\n比如公司内部的工号、项目代号，脱敏时会一并打码'} onClick={() => changePatterns((list) => [...list, ''])}>
          <Plus size={14} /> 添加正则
        </button>
      </div>

      <div className="form-group">
        <StatusText text={message} ok={REDACTION_SAVED} />
      </div>

      <div className="settings-box settings-privacy">
        <div className="settings-box-title">隐私与合规说明</div>
        <div>
          · 所有检测与脱敏均在<strong>本地</strong>完成，截图与文本不会上传到任何服务器；
        </div>
        <div>· 导出前自动脱敏会生成脱敏副本，原始截图与数据库数据保持不变。</div>
      </div>
    </div>
  );
}
