import { Keyboard } from 'lucide-react';

const BOXES = [
  {
    title: '全局快捷键',
    remark: '（所有界面下均可使用）',
    keys: [
      ['Alt + Shift + S', '开始录制 / 恢复录制'],
      ['Alt + Shift + P', '暂停 / 继续录制'],
      ['Alt + Shift + E', '停止录制并进入编辑器'],
    ],
  },
  {
    title: '编辑器快捷键',
    remark: '（教程编辑界面内使用）',
    keys: [
      ['Ctrl + F', '查找步骤（在标题 / 描述中搜索，Enter 切换命中）'],
      ['Ctrl + H', '查找并替换（全部替换，Ctrl+Z 可整体撤销）'],
    ],
  },
];

// Display only: the shortcuts are fixed.
export function HotkeysTab() {
  return (
    <div className="settings-section">
      {BOXES.map((box) => (
        <div key={box.title} className="settings-box hotkey-box">
          <div className="hotkey-box-head">
            <Keyboard size={16} />
            <strong>{box.title}</strong>
            <span className="hint">{box.remark}</span>
          </div>
          {box.keys.map(([keys, meaning]) => (
            <div key={keys} className="hotkey-row">
              <kbd className="keycap">{keys}</kbd>
              <span>{meaning}</span>
            </div>
          ))}
        </div>
      ))}
    </div>
  );
}
