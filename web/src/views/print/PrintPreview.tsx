// The preview drawn as SVG from the geometry. Every measure line is drawn twice (a wide halo
// under a thin line) so that it reads on any garment colour.
import { Fragment, useEffect, useId, useState, type ReactNode } from "react";
import type { FileHandleInfo, PrintProfile, PrintReport } from "../../store";
import { texts } from "../../texts";
import { formatFixed } from "../../texts/format";
import {
  CHIP,
  RULER_PX,
  chipWidth,
  markRect,
  motifChipPosition,
  motifRectMm,
  previewCrop,
  previewGeometry,
  type Rect,
} from "./geometry";
import type { Viewport } from "../../model/viewport";

const t = texts.print.view;
const DASH = "4 3";

function Line({ x1, y1, x2, y2, dashed }: { x1: number; y1: number; x2: number; y2: number; dashed?: boolean }) {
  const dash = dashed ? DASH : undefined;
  return (
    <>
      <line x1={x1} y1={y1} x2={x2} y2={y2} stroke="var(--measure-halo)" strokeWidth={3} strokeDasharray={dash} />
      <line x1={x1} y1={y1} x2={x2} y2={y2} stroke="var(--measure)" strokeWidth={1} strokeDasharray={dash} />
    </>
  );
}

function Frame({ r, dashed }: { r: Rect; dashed?: boolean }) {
  const dash = dashed ? DASH : undefined;
  return (
    <>
      <rect x={r.x} y={r.y} width={r.width} height={r.height} fill="none" stroke="var(--measure-halo)" strokeWidth={3} strokeDasharray={dash} />
      <rect x={r.x} y={r.y} width={r.width} height={r.height} fill="none" stroke="var(--measure)" strokeWidth={1} strokeDasharray={dash} />
    </>
  );
}

function Chip({ x, y, text }: { x: number; y: number; text: string }) {
  return (
    <g transform={`translate(${x} ${y})`} className="print-chip">
      <rect width={chipWidth(text)} height={CHIP.height} fill="var(--measure)" />
      <text x={CHIP.textX} y={CHIP.textY} fontFamily="var(--font-mono, monospace)" fontSize={12} fill="var(--measure-chip-text)">
        {text}
      </text>
    </g>
  );
}

function useNaturalSize(url: string | null): { width: number; height: number } {
  const [size, setSize] = useState({ width: 0, height: 0 });
  useEffect(() => {
    if (!url) return;
    const img = new Image();
    img.onload = () => setSize({ width: img.naturalWidth, height: img.naturalHeight });
    img.src = url;
  }, [url]);
  return size;
}

export interface PrintPreviewProps {
  width: number;
  height: number;
  profile: PrintProfile;
  garmentHex: string;
  file: FileHandleInfo;
  report: PrintReport | undefined;
  view: Viewport;
  widthMm: number;
  heightMm: number;
  offsetTopMm: number;
  showGrid: boolean;
  showSafe: boolean;
  showMarks: boolean;
}

export function PrintPreview(props: PrintPreviewProps) {
  const id = useId().replace(/:/g, "");
  const { width, height, profile, report } = props;
  const natural = useNaturalSize(props.file.url);
  if (width <= 0 || height <= 0) return null;
  const areaMm = profile.printAreaMm;
  const motifMm = motifRectMm(areaMm, props.widthMm, props.heightMm, props.offsetTopMm);
  const g = previewGeometry({ width, height, areaMm, view: props.view, motifMm });
  const { area, scale } = g;
  const motif = g.motif as Rect;
  const clipId = `print-clip-${id}`;
  const diag = `print-diag-${id}`;
  const cross = `print-cross-${id}`;

  const layers: ReactNode[] = [];
  layers.push(<rect key="area" x={area.x} y={area.y} width={area.width} height={area.height} fill={props.garmentHex} />);
  if (props.showGrid) {
    const lines: ReactNode[] = [];
    for (let mm = 10; mm < areaMm.width; mm += 10) {
      const x = area.x + mm * scale;
      if (x >= 0 && x <= width) lines.push(<line key={`v${mm}`} x1={x} y1={area.y} x2={x} y2={area.y + area.height} />);
    }
    for (let mm = 10; mm < areaMm.height; mm += 10) {
      const y = area.y + mm * scale;
      if (y >= 0 && y <= height) lines.push(<line key={`h${mm}`} x1={area.x} y1={y} x2={area.x + area.width} y2={y} />);
    }
    layers.push(
      <g key="grid" clipPath={`url(#${clipId})`} stroke="var(--measure)" strokeWidth={1} opacity={0.25}>
        {lines}
      </g>,
    );
  }
  if (props.file.url) {
    if (report?.bounds && natural.width > 0) {
      // The served image may be a reduced copy; the bounds are in the original's pixels.
      const crop = previewCrop(report.bounds, natural, report.file);
      layers.push(
        <g key="image" clipPath={`url(#${clipId})`}>
          <svg x={motif.x} y={motif.y} width={motif.width} height={motif.height} viewBox={`${crop.x} ${crop.y} ${crop.width} ${crop.height}`} preserveAspectRatio="none" data-testid="print-motif-image">
            <image href={props.file.url} x={0} y={0} width={natural.width} height={natural.height} preserveAspectRatio="none" />
          </svg>
        </g>,
      );
    } else {
      layers.push(
        <g key="image" clipPath={`url(#${clipId})`} opacity={0.7}>
          <image href={props.file.url} x={motif.x} y={motif.y} width={motif.width} height={motif.height} preserveAspectRatio="xMidYMin meet" />
        </g>,
      );
    }
  }
  const cx = area.x + area.width / 2;
  layers.push(<Line key="centre" x1={cx} y1={area.y} x2={cx} y2={area.y + area.height} dashed />);
  layers.push(<Frame key="frame" r={area} />);
  if (props.showSafe && profile.safeAreaMm) {
    const s = profile.safeAreaMm;
    const r = { x: cx - (s.width * scale) / 2, y: area.y + ((areaMm.height - s.height) * scale) / 2, width: s.width * scale, height: s.height * scale };
    layers.push(<Frame key="safe" r={r} dashed />);
  }
  if (report) {
    layers.push(<Frame key="motif" r={motif} />);
    const y = motif.y - 8;
    layers.push(
      <g key="dim" data-testid="print-motif-frame">
        <Line x1={motif.x} y1={y} x2={motif.x + motif.width} y2={y} />
        <Line x1={motif.x} y1={motif.y - 13} x2={motif.x} y2={motif.y - 3} />
        <Line x1={motif.x + motif.width} y1={motif.y - 13} x2={motif.x + motif.width} y2={motif.y - 3} />
      </g>,
    );
    const pos = motifChipPosition(motif, area, scale);
    layers.push(<Chip key="motif-chip" x={pos.x} y={pos.y} text={t.sizeChip(formatFixed(props.widthMm, 1), formatFixed(props.heightMm, 1))} />);
    if (props.showMarks && report.bounds) {
      const bounds = report.bounds;
      report.findings.forEach((f, i) => {
        if (!f.region) return;
        const m = markRect(f.region, bounds, motif);
        layers.push(
          <rect
            key={`mark${i}`}
            className="print-mark"
            x={m.x}
            y={m.y}
            width={m.width}
            height={m.height}
            fill={`url(#${f.ruleId === "detail.thinLines" ? cross : diag})`}
            stroke="var(--warn-surface)"
            strokeWidth={1}
          />,
        );
      });
    }
  }
  const areaChip = t.areaLabel(formatFixed(areaMm.width, 0), formatFixed(areaMm.height, 0));
  layers.push(<Chip key="area-chip" x={area.x} y={area.y + area.height + 8} text={areaChip} />);
  // The safe area's chip stands beside the area's, where no frame or motif can cover it; the
  // pair moves left to fit, and a preview too narrow for both puts it on the next line.
  if (props.showSafe && profile.safeAreaMm) {
    const text = t.safeChip(formatFixed(profile.safeAreaMm.width, 0), formatFixed(profile.safeAreaMm.height, 0));
    const both = chipWidth(areaChip) + 8 + chipWidth(text);
    const fits = RULER_PX + 2 + both <= width;
    const start = fits ? Math.max(RULER_PX + 2, Math.min(area.x, width - both - 2)) : area.x;
    layers[layers.length - 1] = <Chip key="area-chip" x={start} y={area.y + area.height + 8} text={areaChip} />;
    layers.push(<Chip key="safe-chip" x={fits ? start + chipWidth(areaChip) + 8 : area.x} y={area.y + area.height + (fits ? 8 : 30)} text={text} />);
  }

  const rulerText = { fontFamily: "var(--font-mono, monospace)", fontSize: 10, fill: "var(--measure)", stroke: "var(--surround)", strokeWidth: 3, paintOrder: "stroke" } as const;
  const rulers = (
    <g key="rulers" className="print-rulers">
      <rect x={0} y={0} width={width} height={RULER_PX} fill="var(--surround)" />
      <rect x={0} y={0} width={RULER_PX} height={height} fill="var(--surround)" />
      {g.ticksTop.map((tk) => (
        <Fragment key={`t${tk.mm}`}>
          <Line x1={tk.at} y1={tk.major ? 15 : 19} x2={tk.at} y2={RULER_PX} />
          {tk.major && (
            <text x={tk.at + 2} y={11} {...rulerText}>
              {tk.mm}
            </text>
          )}
        </Fragment>
      ))}
      {g.ticksLeft.map((tk) => (
        <Fragment key={`l${tk.mm}`}>
          <Line x1={tk.major ? 15 : 19} y1={tk.at} x2={RULER_PX} y2={tk.at} />
          {tk.major && (
            // Upright along the ruler, beside its tick, so the tick never reads as part of the number.
            <text x={11} y={tk.at - 2} transform={`rotate(-90 11 ${tk.at - 2})`} {...rulerText}>
              {tk.mm}
            </text>
          )}
        </Fragment>
      ))}
      <text x={3} y={16} {...rulerText}>
        {texts.common.unitMm}
      </text>
    </g>
  );

  return (
    <svg width={width} height={height} className="print-svg" aria-hidden focusable="false">
      <defs>
        <clipPath id={clipId}>
          <rect x={area.x} y={area.y} width={area.width} height={area.height} />
        </clipPath>
        <pattern id={diag} width={7} height={7} patternUnits="userSpaceOnUse" patternTransform="rotate(45)">
          <line x1={0} y1={0} x2={0} y2={7} stroke="var(--warn-surface)" strokeWidth={1.5} />
        </pattern>
        <pattern id={cross} width={8} height={8} patternUnits="userSpaceOnUse">
          <path d="M0 0L8 8M8 0L0 8" stroke="var(--warn-surface)" strokeWidth={1.5} />
        </pattern>
      </defs>
      {layers}
      {rulers}
    </svg>
  );
}
