// The sections on how the page looks and is worked: theme, density, motion and zoom; the
// surround, the measure colour and the calibration of a millimetre; the single-key shortcuts.
import { useState } from "react";
import { Button, Checkbox, SegmentedControl, Slider } from "../../components";
import { saveSettings, uiStore, type Density, type MeasureColor, type Motion, type Settings as SettingsDoc, type SurroundTone, type Theme } from "../../store";
import { texts } from "../../texts";
import { calibrationLine, calibrationStatus, calibrationWidth, DEFAULT_PX_PER_MM, zoomIn, zoomOut } from "./model";
import { options, Row } from "./parts";

const t = texts.settings;

export function Darstellung({ s }: { s: SettingsDoc }) {
  const zoom = s.ui.zoomPercent;
  return (
    <>
      <Row label={t.theme} help={t.themeHelp}>
        <SegmentedControl<Theme> label={t.theme} value={s.ui.theme} options={options(t.themes)} onChange={(theme) => void saveSettings({ ui: { theme } })} />
      </Row>
      <Row label={t.density} help={t.densityHelp}>
        <SegmentedControl<Density> label={t.density} value={s.ui.density} options={options(t.densities)} onChange={(density) => void saveSettings({ ui: { density } })} />
      </Row>
      <Row label={t.motion} help={t.motionHelp}>
        <SegmentedControl<Motion> label={t.motion} value={s.ui.motion} options={options(t.motions)} onChange={(motion) => void saveSettings({ ui: { motion } })} />
      </Row>
      <Row label={t.zoom} help={t.zoomHelp}>
        <div className="settings-inline">
          <Button small onClick={() => void saveSettings({ ui: { zoomPercent: zoomOut(zoom) } })}>
            {t.zoomOut}
          </Button>
          <Slider label={t.zoom} min={50} max={200} step={10} value={zoom} valueText={t.zoomValue(zoom)} onChange={(v) => void saveSettings({ ui: { zoomPercent: v } })} />
          <Button small onClick={() => void saveSettings({ ui: { zoomPercent: zoomIn(zoom) } })}>
            {t.zoomIn}
          </Button>
          <span className="data" data-testid="zoom-value">
            {t.zoomValue(zoom)}
          </span>
          <Button small variant="text" onClick={() => void saveSettings({ ui: { zoomPercent: 100 } })}>
            {t.zoomReset}
          </Button>
        </div>
      </Row>
    </>
  );
}

export function Arbeitsflaeche({ s }: { s: SettingsDoc }) {
  const [width, setWidth] = useState(() => calibrationWidth(s.ui.calibrationPxPerMm));
  const surround = s.ui.surround;
  return (
    <>
      <Row label={t.surround} help={t.surroundHelp}>
        <div className="settings-stack">
          <span className="t-meta">{t.surroundPaper}</span>
          <SegmentedControl<SurroundTone> label={t.surroundPaper} value={surround.paper} options={options(t.surrounds)} onChange={(paper) => void saveSettings({ ui: { surround: { ...surround, paper } } })} />
          <span className="t-meta">{t.surroundInk}</span>
          <SegmentedControl<SurroundTone> label={t.surroundInk} value={surround.ink} options={options(t.surrounds)} onChange={(ink) => void saveSettings({ ui: { surround: { ...surround, ink } } })} />
        </div>
      </Row>
      <Row label={t.measureColor} help={t.measureHelp}>
        <SegmentedControl<MeasureColor> label={t.measureColor} value={s.ui.measureColor} options={options(t.measureColors)} onChange={(measureColor) => void saveSettings({ ui: { measureColor } })} />
      </Row>
      <Row label={t.calibrate} help={t.calibrateHelp}>
        <div className="settings-stack">
          <div className="settings-calib-bar" role="img" aria-label={calibrationLine(width)} style={{ width }}>
            {texts.common.hundredMm}
          </div>
          <Slider label={t.calibrateBar} min={200} max={600} step={1} value={Math.round(width)} valueText={calibrationLine(width)} onChange={setWidth} />
          <span className="data">{calibrationLine(width)}</span>
          <div className="settings-inline">
            <Button small data-testid="calib-save" onClick={() => void saveSettings({ ui: { calibrationPxPerMm: width / 100 } })}>
              {t.calibrateApply}
            </Button>
            <Button
              small
              variant="text"
              onClick={() => {
                setWidth(DEFAULT_PX_PER_MM * 100);
                void saveSettings({ ui: { calibrationPxPerMm: null } });
              }}
            >
              {t.calibrateReset}
            </Button>
          </div>
          <span className="t-meta" data-testid="calib-status">
            {calibrationStatus(s.ui.calibrationPxPerMm)}
          </span>
        </div>
      </Row>
    </>
  );
}

export function Kuerzel({ s }: { s: SettingsDoc }) {
  return (
    <>
      <p>{t.shortcutsIntro}</p>
      <Row label={t.singleKeys} help={t.singleKeysHelp}>
        <Checkbox label={t.singleKeys} checked={s.ui.singleKeyShortcuts} onChange={(singleKeyShortcuts) => void saveSettings({ ui: { singleKeyShortcuts } })} />
      </Row>
      <Button small data-testid="open-help-button" onClick={() => uiStore.getState().setHelpOpen(true)}>
        {t.showShortcuts}
      </Button>
    </>
  );
}
