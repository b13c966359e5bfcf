// The selected step's fields under its picture: title and description
// (saved automatically), the variable mark of typing steps, the tip and the
// auto-save mark.

import { Check, ChevronDown, ChevronRight } from 'lucide-react';
import './editing.css';
import { changeParamName, changeText, commitParamName, toggleTip, toggleVariable, useEditingStore } from './editing';
import { hasVariableMark } from './stepRules';
import type { EditorStep } from './types';

export const VARIABLE_TIP = '标记为变量后，导出的 SKILL.md 会把该输入变成可填参数，AI 助手执行时按需填入';

export function StepFields({ step }: { step: EditorStep }) {
  const fields = useEditingStore((s) => s.fields);
  const tipOpen = useEditingStore((s) => s.tipOpen);
  const saved = useEditingStore((s) => s.autoSavedMark);
  return (
    <div className="step-fields">
      <label className="step-field">
        <span className="step-field-label">标题</span>
        <input className="step-field-input step-field-title" value={fields.title} onChange={(e) => changeText('title', e.target.value)} />
      </label>
      <label className="step-field">
        <span className="step-field-label">描述</span>
        <textarea
          className="step-field-input step-field-description"
          rows={4}
          value={fields.description}
          onChange={(e) => changeText('description', e.target.value)}
        />
      </label>
      {hasVariableMark(step.action_type) && (
        <div className="step-variable">
          <div className="step-variable-row">
            <button
              type="button"
              className={`step-variable-pill${fields.variable ? ' on' : ''}`}
              data-tip={VARIABLE_TIP}
              aria-pressed={fields.variable}
              onClick={toggleVariable}
            >
              {fields.variable && <Check size={12} />} 变量
            </button>
            <span className="step-variable-hint">{fields.variable ? '此输入在每次运行时会变化' : '把输入值标记为可变参数'}</span>
          </div>
          {fields.variable && (
            <input
              className="step-field-input step-param-name"
              placeholder="参数名，如 order_id"
              value={fields.paramName}
              onChange={(e) => changeParamName(e.target.value)}
              onBlur={commitParamName}
            />
          )}
        </div>
      )}
      {step.tip && (
        <div className="step-tip-fold">
          <button
            type="button"
            className="step-tip-toggle"
            data-tip={tipOpen ? '收起 AI 给出的补充说明' : '展开 AI 给出的补充说明'}
            onClick={toggleTip}
          >
            {tipOpen ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
            提示
          </button>
          {tipOpen && <div className="step-detail-tip">{step.tip}</div>}
        </div>
      )}
      <div className="step-autosave-mark" aria-live="polite">
        {saved && (
          <>
            <Check size={12} /> 已自动保存
          </>
        )}
      </div>
    </div>
  );
}
