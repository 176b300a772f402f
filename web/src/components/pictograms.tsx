// Preview-tool pictograms on a 256-unit square with 16-unit square-capped strokes.
import type { SVGProps } from "react";

type P = { size?: number } & Omit<SVGProps<SVGSVGElement>, "children">;

function Frame({ size = 16, children, ...rest }: P & { children: React.ReactNode }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 256 256"
      fill="none"
      stroke="currentColor"
      strokeWidth={16}
      strokeLinecap="square"
      aria-hidden
      {...rest}
    >
      {children}
    </svg>
  );
}

export const DashedSquareIcon = (p: P) => (
  <Frame {...p}>
    <rect x={32} y={32} width={192} height={192} strokeDasharray="32 24" />
  </Frame>
);

export const PortraitTicksIcon = (p: P) => (
  <Frame {...p}>
    <rect x={56} y={24} width={144} height={208} />
    <path d="M128 24v24M128 208v24M56 128h24M176 128h24" />
  </Frame>
);

export const SafeZoneIcon = (p: P) => (
  <Frame {...p}>
    <rect x={24} y={24} width={208} height={208} />
    <rect x={72} y={72} width={112} height={112} strokeDasharray="32 24" />
  </Frame>
);

export const RulerIcon = (p: P) => (
  <Frame {...p}>
    <rect x={16} y={96} width={224} height={64} />
    <path d="M72 96v32M128 96v40M184 96v32" />
  </Frame>
);

export const HalfFilledIcon = (p: P) => (
  <Frame {...p}>
    <rect x={128} y={32} width={96} height={192} fill="currentColor" fillOpacity={0.35} stroke="none" />
    <rect x={32} y={32} width={192} height={192} />
  </Frame>
);
