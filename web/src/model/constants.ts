export const EXPORT_META_HEADER = "x-plovan-export-meta";

// Pixel boxes on a 1080-wide social canvas that the platforms' own overlays leave free.
export const SOCIAL_SAFE_ZONES = {
  verticalConservative: { top: 270, bottom: 672, left: 120, right: 120 },
  instagramVertical: { top: 269, bottom: 672, left: 65, right: 65 },
  reelCoverGridBox: { x: 0, y: 240, width: 1080, height: 1440 },
  postGridKeepX: { from: 34, to: 1046 },
} as const;
