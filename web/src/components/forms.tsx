import { Check, ChevronDown, CircleAlert } from "lucide-react";
import { type KeyboardEvent, type ReactNode, useEffect, useId, useRef } from "react";

export interface FieldProps {
  label: ReactNode;
  help?: ReactNode;
  error?: ReactNode;
  children: (ids: { controlId: string; describedBy: string | undefined }) => ReactNode;
}

export function Field({ label, help, error, children }: FieldProps) {
  const controlId = useId();
  const helpId = `${controlId}-help`;
  const errorId = `${controlId}-error`;
  const describedBy = [help ? helpId : null, error ? errorId : null].filter(Boolean).join(" ") || undefined;
  return (
    <div className="field">
      <label className="t-label" htmlFor={controlId}>
        {label}
      </label>
      {children({ controlId, describedBy })}
      {help && (
        <div id={helpId} className="field-help t-meta">
          {help}
        </div>
      )}
      {error && (
        <div id={errorId} className="field-error t-meta" role="alert">
          <CircleAlert size={16} aria-hidden />
          {error}
        </div>
      )}
    </div>
  );
}

export interface TextFieldProps {
  label: ReactNode;
  value: string;
  onChange: (text: string) => void;
  help?: ReactNode;
  error?: ReactNode;
  mono?: boolean;
  unit?: string;
  placeholder?: string;
  type?: string;
  testId?: string;
}

export function TextField({ label, value, onChange, help, error, mono, unit, placeholder, type = "text", testId }: TextFieldProps) {
  return (
    <Field label={label} help={help} error={error}>
      {({ controlId, describedBy }) => (
        <div className="text-field">
          <input
            id={controlId}
            type={type}
            className={mono ? "data" : undefined}
            value={value}
            placeholder={placeholder}
            aria-invalid={error ? true : undefined}
            aria-describedby={describedBy}
            data-testid={testId}
            onChange={(e) => onChange(e.target.value)}
          />
          {unit && <span className="text-field-unit data">{unit}</span>}
        </div>
      )}
    </Field>
  );
}

export interface SelectOption {
  value: string;
  label: string;
  disabled?: boolean;
}

export interface SelectFieldProps {
  label: string;
  value: string;
  options: SelectOption[];
  onChange: (value: string) => void;
  help?: ReactNode;
  // Without a visible label the label becomes the select's accessible name.
  bare?: boolean;
  testId?: string;
}

export function SelectField({ label, value, options, onChange, help, bare, testId }: SelectFieldProps) {
  const select = (id?: string, describedBy?: string) => (
    <div className="select-field">
      <select
        id={id}
        value={value}
        aria-label={bare ? label : undefined}
        aria-describedby={describedBy}
        data-testid={testId}
        onChange={(e) => onChange(e.target.value)}
      >
        {options.map((o) => (
          <option key={o.value} value={o.value} disabled={o.disabled}>
            {o.label}
          </option>
        ))}
      </select>
      <ChevronDown size={16} aria-hidden className="select-caret" />
    </div>
  );
  if (bare) return select();
  return (
    <Field label={label} help={help}>
      {({ controlId, describedBy }) => select(controlId, describedBy)}
    </Field>
  );
}

export interface CheckboxProps {
  label: ReactNode;
  checked: boolean;
  onChange: (checked: boolean) => void;
  indeterminate?: boolean;
  describedBy?: string;
  disabled?: boolean;
  testId?: string;
}

export function Checkbox({ label, checked, onChange, indeterminate, describedBy, disabled, testId }: CheckboxProps) {
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (ref.current) {
      ref.current.indeterminate = Boolean(indeterminate);
      ref.current.checked = checked;
    }
  }, [checked, indeterminate]);
  return (
    <label className="checkbox">
      <input
        ref={ref}
        type="checkbox"
        checked={checked}
        disabled={disabled}
        aria-describedby={describedBy}
        data-testid={testId}
        onChange={(e) => onChange(e.target.checked)}
      />
      <span>{label}</span>
    </label>
  );
}

export interface SegmentOption<V extends string> {
  value: V;
  label: ReactNode;
  disabled?: boolean;
  title?: string;
}

export function SegmentedControl<V extends string>({
  options,
  value,
  onChange,
  label,
}: {
  options: SegmentOption<V>[];
  value: V;
  onChange: (value: V) => void;
  label: string;
}) {
  return (
    <div className="segmented" role="group" aria-label={label}>
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          className="segment"
          aria-pressed={o.value === value}
          disabled={o.disabled}
          title={o.title}
          onClick={() => {
            if (o.value !== value) onChange(o.value);
          }}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

export interface Swatch {
  id: string;
  name: string;
  color: string;
  checkColor: string;
}

export function SwatchPicker({
  swatches,
  value,
  onChange,
  label,
}: {
  swatches: Swatch[];
  value: string | null;
  onChange: (id: string) => void;
  label: string;
}) {
  const refs = useRef<Array<HTMLButtonElement | null>>([]);
  const chosen = Math.max(0, swatches.findIndex((s) => s.id === value));
  const onKeyDown = (event: KeyboardEvent, index: number) => {
    const step = event.key === "ArrowRight" || event.key === "ArrowDown" ? 1 : event.key === "ArrowLeft" || event.key === "ArrowUp" ? -1 : 0;
    if (!step) return;
    event.preventDefault();
    const next = Math.min(swatches.length - 1, Math.max(0, index + step));
    const swatch = swatches[next];
    if (swatch) {
      onChange(swatch.id);
      refs.current[next]?.focus();
    }
  };
  return (
    <div className="swatches" role="radiogroup" aria-label={label}>
      {swatches.map((s, i) => (
        <button
          key={s.id}
          ref={(el) => {
            refs.current[i] = el;
          }}
          type="button"
          role="radio"
          aria-checked={s.id === value}
          aria-label={s.name}
          tabIndex={i === chosen ? 0 : -1}
          className="swatch"
          style={{ background: s.color, color: s.checkColor }}
          onClick={() => onChange(s.id)}
          onKeyDown={(e) => onKeyDown(e, i)}
        >
          {s.id === value && <Check size={16} aria-hidden />}
        </button>
      ))}
    </div>
  );
}

export function Slider({
  label,
  value,
  min,
  max,
  step = 1,
  onChange,
  valueText,
}: {
  label: string;
  value: number;
  min: number;
  max: number;
  step?: number;
  onChange: (value: number) => void;
  valueText?: string;
}) {
  return (
    <input
      className="slider"
      type="range"
      aria-label={label}
      aria-valuetext={valueText}
      min={min}
      max={max}
      step={step}
      value={value}
      onChange={(e) => onChange(Number(e.target.value))}
    />
  );
}
