// The records of the editor as `load_recording` answers them.

export interface EditorRecording {
  id: string;
  title: string;
  app_name: string;
  target_app: string | null;
  status: string;
  total_steps: number;
  duration_secs: number | null;
  created_at: string;
  updated_at: string;
}

export interface EditorStep {
  id: string;
  recording_id: string;
  order_index: number;
  step_number: number;
  action_type: string;
  title: string;
  description: string;
  tip: string;
  screenshot_path: string;
  annotated_path: string | null;
  before_screenshot_path: string;
  created_at: string;
  x: number | null;
  y: number | null;
  crop_w: number | null;
  crop_h: number | null;
  after_screenshot_path: string | null;
  timestamp: number;
  screenshot_base64: string | null;
  after_screenshot_base64: string | null;
  before_screenshot_base64: string | null;
  window_title: string;
  is_variable: boolean;
  param_name: string | null;
  mouse_button: string | null;
}

export interface LoadedRecording {
  recording: EditorRecording;
  steps: EditorStep[];
}
