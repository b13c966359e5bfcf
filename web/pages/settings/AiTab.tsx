import { Eye, EyeOff, Plus, Star, Trash2 } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { errorText, invoke } from '../../services/bridge';
import {
  builtinProviders,
  CUSTOM_OPTION,
  deleteCustomProvider,
  EMPTY_CONFIG,
  EMPTY_FORM,
  FREE_CHANNEL_HINT,
  FREE_PROVIDER_ID,
  KEY_HINT,
  loadProviderSettings,
  modelFieldFor,
  NO_FREE_CHANNEL_HINT,
  SAVED_TEXT,
  saveProviderConfig,
  submitCustomProvider,
  type CustomForm,
  type ProviderConfigState,
  type ProviderEntry,
} from './providers';
import { StatusText } from './Toggle';

function KeyField({ value, onChange, id }: { value: string; onChange: (v: string) => void; id: string }) {
  const [visible, setVisible] = useState(false);
  return (
    <div className="settings-key-field">
      <input id={id} type={visible ? 'text' : 'password'} placeholder="输入 API Key" value={value} autoComplete="off" onChange={(e) => onChange(e.target.value)} />
      <button type="button" className="btn-icon settings-eye" data-tip={visible ? '隐藏 Key' : '显示 Key（确认周围没人）'} aria-label={visible ? '隐藏 Key' : '显示 Key'} onClick={() => setVisible(!visible)}>
        {visible ? <EyeOff size={16} /> : <Eye size={16} />}
      </button>
    </div>
  );
}

function ProviderPanel({
  entry,
  config,
  freeChannel,
  onSaved,
  onRemoved,
}: {
  entry: ProviderEntry;
  config: ProviderConfigState;
  freeChannel: boolean;
  onSaved: (c: ProviderConfigState) => void;
  onRemoved: () => void;
}) {
  const free = entry.id === FREE_PROVIDER_ID;
  const [apiKey, setApiKey] = useState(config.apiKey);
  const [model, setModel] = useState(() => modelFieldFor(entry, config));
  const [saving, setSaving] = useState(false);
  const [status, setStatus] = useState('');

  // The fields follow the stored state whenever it changes; the status only
  // clears when another provider is chosen (the panel is keyed by id).
  useEffect(() => {
    setApiKey(config.apiKey);
    setModel(modelFieldFor(entry, config));
  }, [entry, config]);

  const save = async () => {
    setSaving(true);
    setStatus('');
    const out = await saveProviderConfig(invoke, entry, apiKey, model);
    setStatus(out.status);
    if (out.saved) onSaved(out.saved);
    setSaving(false);
  };

  const remove = async () => {
    try {
      await invoke('remove_ai_config', { providerId: entry.id });
      setApiKey('');
      setModel('');
      setStatus('配置已删除');
      onRemoved();
    } catch (e) {
      setStatus('删除失败: ' + errorText(e));
    }
  };

  return (
    <div className="settings-box settings-provider-panel">
      <div className="form-group">
        {free ? (
          <div className={freeChannel ? 'hint' : 'hint settings-free-unavailable'}>{freeChannel ? FREE_CHANNEL_HINT : NO_FREE_CHANNEL_HINT}</div>
        ) : (
          <>
            <label htmlFor="settings-api-key">API Key</label>
            <KeyField id="settings-api-key" value={apiKey} onChange={setApiKey} />
            <div className="hint settings-field-hint">{KEY_HINT}</div>
          </>
        )}
      </div>
      <div className="form-group">
        {entry.custom ? (
          <>
            <label htmlFor="settings-model">模型</label>
            <input id="settings-model" type="text" placeholder="输入模型名，多个用逗号分隔" value={model} onChange={(e) => setModel(e.target.value)} />
            <div className="hint settings-field-hint">自定义服务商可手动输入模型名</div>
          </>
        ) : (
          <>
            <label htmlFor="settings-model">模型选择</label>
            <select id="settings-model" value={model} onChange={(e) => setModel(e.target.value)}>
              {entry.models.map((m) => (
                <option key={m} value={m}>
                  {m}
                </option>
              ))}
            </select>
          </>
        )}
      </div>
      <div className="settings-actions">
        <button type="button" className="btn btn-primary settings-save" data-tip="保存 Key 与模型选择" disabled={saving} onClick={() => void save()}>
          {saving ? '保存中...' : '保存配置'}
        </button>
        {config.configured && (
          <button type="button" className="btn btn-danger-outline settings-remove-config" data-tip="清除已保存的 Key（服务商本身保留）" onClick={() => void remove()}>
            <Trash2 size={14} /> 删除配置
          </button>
        )}
        <StatusText text={status} ok={SAVED_TEXT} />
      </div>
    </div>
  );
}

function CustomProviderForm({ providers, onAdded }: { providers: ProviderEntry[]; onAdded: (entry: ProviderEntry, config: ProviderConfigState) => void }) {
  const [form, setForm] = useState<CustomForm>(EMPTY_FORM);
  const [saving, setSaving] = useState(false);
  const [message, setMessage] = useState('');
  const field = (k: keyof CustomForm) => (v: string) => setForm((f) => ({ ...f, [k]: v }));

  const submit = async () => {
    setMessage('');
    setSaving(true);
    const out = await submitCustomProvider(invoke, form, providers);
    setMessage(out.message);
    if (out.added) {
      onAdded(out.added.entry, out.added.config);
      setForm(EMPTY_FORM);
    }
    setSaving(false);
  };

  return (
    <div className="settings-box settings-custom-form">
      <div className="settings-box-title">
        <Plus size={16} /> 添加自定义服务商
      </div>
      <div className="form-group">
        <label htmlFor="custom-name">服务商名称</label>
        <input id="custom-name" type="text" placeholder="例如: 通义千问" value={form.name} onChange={(e) => field('name')(e.target.value)} />
      </div>
      <div className="form-group">
        <label htmlFor="custom-base-url">API 地址 (base URL)</label>
        <input id="custom-base-url" type="text" placeholder="https://dashscope.aliyuncs.com/compatible-mode/v1" value={form.baseUrl} onChange={(e) => field('baseUrl')(e.target.value)} />
      </div>
      <div className="form-group">
        <label htmlFor="custom-models">模型</label>
        <input id="custom-models" type="text" placeholder="例如: glm-4v, qwen-vl-plus（多个用逗号分隔）" value={form.models} onChange={(e) => field('models')(e.target.value)} />
        <div className="hint settings-field-hint">支持逗号分隔填写多个模型名</div>
      </div>
      <div className="form-group">
        <label htmlFor="custom-api-key">API Key</label>
        <KeyField id="custom-api-key" value={form.apiKey} onChange={field('apiKey')} />
        <div className="hint settings-field-hint">{KEY_HINT}</div>
      </div>
      <div className="settings-actions">
        <button type="button" className="btn btn-primary settings-save" data-tip="保存这个服务商，之后可在下拉里选它" disabled={saving} onClick={() => void submit()}>
          {saving ? '保存中...' : '保存配置'}
        </button>
        <StatusText text={message} ok={SAVED_TEXT} />
      </div>
    </div>
  );
}

export function AiTab() {
  const [loading, setLoading] = useState(true);
  const [providers, setProviders] = useState<ProviderEntry[]>([...builtinProviders]);
  const [configs, setConfigs] = useState<Record<string, ProviderConfigState>>({});
  const [selectedId, setSelectedId] = useState(FREE_PROVIDER_ID);
  const [defaultId, setDefaultId] = useState(FREE_PROVIDER_ID);
  const [freeChannel, setFreeChannel] = useState(true);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    loadProviderSettings(invoke)
      .then((loaded) => {
        if (!mounted.current) return;
        setProviders(loaded.providers);
        setConfigs(loaded.configs);
        setDefaultId(loaded.defaultId);
        setSelectedId(loaded.defaultId);
        setFreeChannel(loaded.freeChannel);
      })
      .finally(() => {
        if (mounted.current) setLoading(false);
      });
    return () => {
      mounted.current = false;
    };
  }, []);

  if (loading) return <div className="settings-section hint">加载配置中...</div>;

  const formSelected = selectedId === CUSTOM_OPTION;
  const selected = providers.find((p) => p.id === selectedId);
  const customs = providers.filter((p) => p.custom);

  const setDefault = async () => {
    try {
      await invoke('set_default_provider', { providerId: selectedId });
      setDefaultId(selectedId);
    } catch (e) {
      console.error('set_default_provider failed:', e);
    }
  };

  const removeCustom = async (id: string) => {
    const { defaultId: storedDefault } = await deleteCustomProvider(invoke, id);
    const rest = providers.filter((p) => p.id !== id);
    setProviders(rest);
    setConfigs(({ [id]: _gone, ...others }) => others);
    const nextDefault = storedDefault ?? defaultId;
    setDefaultId(nextDefault);
    if (selectedId === id) setSelectedId(rest.some((p) => p.id === nextDefault) ? nextDefault : FREE_PROVIDER_ID);
  };

  return (
    <div className="settings-section">
      <div className="settings-provider-row">
        <select className="settings-provider-select" value={selectedId} onChange={(e) => setSelectedId(e.target.value)}>
          {providers.map((p) => (
            <option key={p.id} value={p.id}>
              {p.name} {configs[p.id]?.configured ? ' ✓' : ''}
            </option>
          ))}
          <option value={CUSTOM_OPTION}>-- 自定义服务商 --</option>
        </select>
        {!formSelected && selectedId === defaultId && (
          <span className="settings-default-mark">
            <Star size={15} fill="#f5a623" color="#f5a623" /> 默认
          </span>
        )}
        {!formSelected && selectedId !== defaultId && (
          <button type="button" className="btn settings-set-default" data-tip="把这家服务商设为默认，AI 功能优先用它" onClick={() => void setDefault()}>
            设为默认
          </button>
        )}
        {selected?.custom && (
          <button type="button" className="btn btn-danger settings-delete-custom" data-tip="删除这个自定义服务商（连同保存的 Key）" onClick={() => void removeCustom(selected.id)}>
            <Trash2 size={14} /> 删除
          </button>
        )}
      </div>
      {selected?.custom && (
        <div className="settings-box settings-custom-list">
          <div className="settings-box-title">自定义服务商</div>
          {customs.map((p) => (
            <div key={p.id} className="settings-custom-item">
              <span>{p.name}</span>
              <button type="button" className="btn-icon settings-custom-trash" data-tip={`删除「${p.name}」`} aria-label={`删除「${p.name}」`} onClick={() => void removeCustom(p.id)}>
                <Trash2 size={14} />
              </button>
            </div>
          ))}
        </div>
      )}
      {formSelected ? (
        <CustomProviderForm
          providers={providers}
          onAdded={(entry, config) => {
            setProviders((list) => [...list, entry]);
            setConfigs((all) => ({ ...all, [entry.id]: config }));
          }}
        />
      ) : (
        selected && (
          <ProviderPanel
            key={selected.id}
            entry={selected}
            config={configs[selected.id] ?? EMPTY_CONFIG}
            freeChannel={freeChannel}
            onSaved={(c) => setConfigs((all) => ({ ...all, [selected.id]: c }))}
            onRemoved={() => setConfigs((all) => ({ ...all, [selected.id]: { ...EMPTY_CONFIG } }))}
          />
        )
      )}
    </div>
  );
}
