// The day timeline and the star. Props, in short:
//   DayTimeline {stretches, agents, projects, schedule, nowMs, working, zone, labels: "all" | "ends", className?}
//   TodayTimeline {status, today, labels? = "all", className?}: nothing while the day has no stretch
//   StarDrawing {pieces: five flags, assemble?, labelled?: an image named by the pieces sentence, size? = 96}
export { DayTimeline, TodayTimeline, type DayTimelineProps } from "./DayTimeline";
export { StarDrawing, type StarDrawingProps } from "./StarDrawing";
export {
  piecesSentence,
  piecesOf,
  todaysStar,
  starRelevant,
  assembleOnce,
  stickerFor,
  STICKERS,
  STAR_SEEN_PREFIX,
  type Sticker,
} from "./star";
export { STAR_PIECES, STAR_POLYGONS, type StarPiece, type BrandColor } from "../shapes/star";
export {
  timelineSpan,
  timelineLabels,
  thinLabels,
  timelineDescription,
  NOTHING_RECORDED,
  type LabelMode,
  type Stretch,
  type AgentSpan,
  type Schedule,
} from "./timeline";
