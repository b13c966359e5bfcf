// Publishing from the editor: the tools-menu row, the dialog with its first
// screen and its form, and the host that mounts them with the page.

import { ArrowLeft, ImageUp, LoaderCircle, Sparkles, Upload, X } from 'lucide-react';
import { useEffect, useRef } from 'react';
import { createPortal } from 'react-dom';
import { siteBaseUrl } from '../../../services/site';
import { useAuthStore } from '../../../stores/authStore';
import { useEditorStore } from '../editorStore';
import { ToolsMenuItem, type ToolsRowProps } from '../ToolsMenuItem';
import './publish.css';
import {
  addApplication,
  addTag,
  beginPublishing,
  chooseCoverAutomatically,
  chooseCoverFile,
  closePublishDialog,
  coverFromStep,
  editForm,
  openPublishDialog,
  publish,
  showForm,
  showPick,
  usePublishStore,
} from './publishStore';

export const siteHost = () => {
  try {
    return new URL(siteBaseUrl()).host;
  } catch {
    return siteBaseUrl();
  }
};

export function PublishRow({ close }: ToolsRowProps) {
  const signedIn = useAuthStore((s) => !!s.siteToken);
  const host = siteHost();
  return (
    <ToolsMenuItem
      close={close}
      icon={<Upload size={14} />}
      label={signedIn ? '上传网站' : '登录后上传'}
      tip={
        signedIn
          ? `把这篇教程上传到 ${host}\n可先存草稿，也可填写标题/应用/分类后直接发布`
          : `登录后才能上传到 ${host}\n（点击去登录）`
      }
      onClick={() => void openPublishDialog()}
    />
  );
}

function Chips({ items, onRemove }: { items: string[]; onRemove(item: string): void }) {
  if (items.length === 0) return null;
  return (
    <div className="publish-chips">
      {items.map((item) => (
        <span key={item} className="publish-chip">
          {item}
          <button type="button" className="publish-chip-remove" data-tip="移除" onClick={() => onRemove(item)}>
            ×
          </button>
        </span>
      ))}
    </div>
  );
}

function ChipInput(props: {
  value: string;
  placeholder: string;
  tip: string;
  field: 'applicationInput' | 'tagInput';
  onAdd(): void;
}) {
  return (
    <div className="publish-chip-input">
      <input
        type="text"
        className="publish-input"
        value={props.value}
        placeholder={props.placeholder}
        onChange={(e) => usePublishStore.setState({ [props.field]: e.target.value })}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !e.nativeEvent.isComposing) {
            e.preventDefault();
            props.onAdd();
          }
        }}
      />
      <button type="button" className="publish-small-btn" data-tip={props.tip} onClick={props.onAdd}>
        添加
      </button>
    </div>
  );
}

function PublishForm() {
  const s = usePublishStore();
  const steps = useEditorStore((e) => e.steps);
  const recordingTitle = useEditorStore((e) => e.recording?.title);
  const fileInput = useRef<HTMLInputElement>(null);
  const withPicture = steps.filter((st) => st.screenshot_base64);
  const host = siteHost();
  const { form } = s;
  return (
    <div className="publish-form">
      <label className="publish-label">标题</label>
      <input
        type="text"
        className="publish-input publish-title-input"
        value={form.title}
        placeholder={recordingTitle || '未命名教程'}
        onChange={(e) => editForm({ title: e.target.value })}
      />

      <label className="publish-label">场景描述</label>
      <textarea
        className="publish-input publish-scene"
        rows={2}
        value={form.scene}
        placeholder="一句话说明这篇教程适用的业务场景"
        onChange={(e) => editForm({ scene: e.target.value })}
      />

      <label className="publish-label">涉及应用</label>
      <Chips items={form.applications} onRemove={(a) => editForm({ applications: form.applications.filter((x) => x !== a) })} />
      <ChipInput
        value={s.applicationInput}
        placeholder="如：Excel、Chrome"
        tip="把输入框里的应用名加进去（也可直接回车）"
        field="applicationInput"
        onAdd={addApplication}
      />

      <label className="publish-label">标签（可选）</label>
      <Chips items={form.tags} onRemove={(t) => editForm({ tags: form.tags.filter((x) => x !== t) })} />
      <ChipInput value={s.tagInput} placeholder="可选，回车添加" tip="把输入框里的标签加进去（也可直接回车）" field="tagInput" onAdd={addTag} />

      <label className="publish-label">分类</label>
      <select className="publish-input publish-category" value={form.category} onChange={(e) => editForm({ category: e.target.value })}>
        <option value="">请选择分类</option>
        {s.categories.map((c) => (
          <option key={c.id} value={c.id}>
            {c.name || c.id}
          </option>
        ))}
      </select>

      <label className="publish-check">
        <input
          type="checkbox"
          checked={form.downloadable === 'yes'}
          onChange={(e) => editForm({ downloadable: e.target.checked ? 'yes' : 'no' })}
        />
        允许他人下载源文件
      </label>

      <label className="publish-label">封面（可选）</label>
      <div className="publish-cover-row">
        {form.cover ? (
          <>
            <img className="publish-cover-preview" src={form.cover} alt="" />
            <span className="publish-cover-note">当前封面</span>
          </>
        ) : (
          <span className="publish-cover-note">未选封面，将自动使用首张步骤截图</span>
        )}
      </div>
      <div className="publish-cover-actions">
        <button type="button" className="publish-small-btn" data-tip="上传自定义图片作为封面" onClick={() => fileInput.current?.click()}>
          <ImageUp size={13} /> 上传图片
        </button>
        <input
          ref={fileInput}
          type="file"
          accept="image/*"
          hidden
          onChange={(e) => {
            const file = e.target.files?.[0];
            e.target.value = '';
            if (file) void chooseCoverFile(file);
          }}
        />
        <button
          type="button"
          className="publish-small-btn"
          data-tip="自动从步骤截图里挑一张最有代表性的"
          disabled={s.coverAnalysing || withPicture.length === 0}
          onClick={() => void chooseCoverAutomatically()}
        >
          <Sparkles size={13} /> {s.coverAnalysing ? '分析中…' : '智能选封面'}
        </button>
        {form.cover && (
          <button type="button" className="publish-small-btn" data-tip="移除封面，改用默认首张截图" onClick={() => editForm({ cover: null })}>
            清除
          </button>
        )}
      </div>

      {withPicture.length > 0 && (
        <>
          <label className="publish-label">从步骤截图选择</label>
          <select
            className="publish-input publish-step-cover"
            value=""
            data-tip="选中即设为封面，上方预览可见效果"
            onChange={(e) => {
              const step = withPicture.find((st) => st.id === e.target.value);
              if (step) void coverFromStep(step);
            }}
          >
            <option value="">选择步骤截图作为封面…</option>
            {withPicture.map((st) => (
              <option key={st.id} value={st.id}>
                {`第${st.step_number}步：${st.title || st.action_type}`}
              </option>
            ))}
          </select>
        </>
      )}

      <div className="publish-form-actions">
        <button type="button" className="publish-back-btn" data-tip="回到上一步（已填的内容会保留）" disabled={s.publishing} onClick={showPick}>
          <ArrowLeft size={14} /> 返回
        </button>
        <button
          type="button"
          className="publish-primary-btn"
          data-tip={`按上面填的信息发布到 ${host}，别人立刻能搜到`}
          disabled={s.publishing}
          onClick={() => void publish('published')}
        >
          {s.publishing && <LoaderCircle size={14} className="publish-spin" />}
          {s.publishing ? s.maskingLabel ?? '发布中...' : '直接发布'}
        </button>
      </div>
    </div>
  );
}

function FirstScreen() {
  const publishing = usePublishStore((s) => s.publishing);
  const maskingLabel = usePublishStore((s) => s.maskingLabel);
  const host = siteHost();
  return (
    <div className="publish-pick">
      <p className="publish-intro">{`将当前录屏教程上传到 ${host}。可直接发布，或先存为草稿稍后再发布。`}</p>
      <button type="button" className="publish-choice" data-tip="填写标题、涉及应用和分类后对外发布" disabled={publishing} onClick={showForm}>
        <strong>发布</strong>
        <span>填写标题、应用与分类后对外发布</span>
      </button>
      <button
        type="button"
        className="publish-choice publish-choice-draft"
        data-tip="用录制信息兜底，先存到网站草稿箱，之后再去网站补充发布"
        disabled={publishing}
        onClick={() => void publish('draft')}
      >
        <strong>{publishing ? maskingLabel ?? '保存中...' : '存草稿'}</strong>
        <span>用录制信息兜底，先保存到网站草稿箱</span>
      </button>
    </div>
  );
}

function PublishDialog() {
  const view = usePublishStore((s) => s.view);
  const host = siteHost();
  return (
    <div className="publish-overlay" onMouseDown={closePublishDialog}>
      <div className="publish-dialog" role="dialog" aria-label="上传到网站" onMouseDown={(e) => e.stopPropagation()}>
        <div className="publish-header">
          <h3>{`上传到 ${host}`}</h3>
          <button type="button" className="publish-close" data-tip="关闭" onClick={closePublishDialog}>
            <X size={14} />
          </button>
        </div>
        {view === 'pick' ? <FirstScreen /> : <PublishForm />}
      </div>
    </div>
  );
}

// Mounted with the page: the category list is asked for once, and the
// dialog is drawn while it is open.
export function PublishHost() {
  const open = usePublishStore((s) => s.dialogOpen);
  useEffect(() => beginPublishing(), []);
  return open ? createPortal(<PublishDialog />, document.body) : null;
}
