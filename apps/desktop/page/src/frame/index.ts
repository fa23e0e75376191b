// The visual kit of the main window. Props, in short:
//   WindowFrame {children, top?: the status bar or nothing, footer?, className?: extra classes of the main area}
//   TitleBar {mac?}; StatusBar {status, onProject?: shows the project chip and is called by it}
//   projectLabel(projects, project); projectPlace(project); stateText(status); chipTexts(status)
//   ColorDot {color: ProjectColor | null, className?}
//   Logo {size? = 28, className?}; WordMark {className?}; Highlight {children, color?: BrandColor}
//   HeroBadge {icon: LucideIcon, color?: BrandColor, spin?, small?: the 32 px tile of page titles}
//   BaseLayout {children: centred content, notice?, actions?, link?}
//   InterruptLayout {same as BaseLayout}: a polite live region; clicks in its first 400 ms are swallowed
//   HeroLayout {hero?, title, line?, children?, error?, notice?, actions?, link?}
//   PageLayout {title, icon?, color?, onBack?: draws the round Back button, children}
//   SectionCard {title, icon?, children, className?}; FooterBlock {children}: pushed to the bottom
//   PrimaryButton {outline?, autoFocusMark?: focused when the window gains focus, ...button attributes}
//     (a double click sends one click)
//   ActionGrid {children, pair?: two equal columns}; LinkButton {website?: up-right arrow, ...button}
//   MoreLink {...button}; Caption {children, attention?}; ErrorLine {text: string | null}
//   TextField {label, value, onChange(text), type? "text" | "email", ...input}
//   PasswordField {label, value, onChange(text), ...input}; Checkbox {label, checked, onChange(flag), disabled?}
//   arrowTarget(items, focused, key, axis): where an arrow, Home or End moves the focus in a group
export { WindowFrame, TitleBar, type WindowFrameProps } from "./WindowFrame";
export { StatusBar, projectLabel, projectPlace, ColorDot, stateText, chipTexts } from "./StatusBar";
export { Logo, WordMark, Highlight, HeroBadge } from "./brand";
export {
  BaseLayout,
  InterruptLayout,
  HeroLayout,
  PageLayout,
  SectionCard,
  FooterBlock,
  INPUT_GUARD_MS,
  type BaseLayoutProps,
  type HeroLayoutProps,
  type PageLayoutProps,
} from "./layouts";
export {
  PrimaryButton,
  ActionGrid,
  LinkButton,
  MoreLink,
  Caption,
  ErrorLine,
  TextField,
  PasswordField,
  Checkbox,
  AUTO_FOCUS_ATTRIBUTE,
} from "./controls";
export { arrowTarget } from "./arrowKeys";
export { PROJECT_COLORS, PROJECT_DOT, PROJECT_SHADE, BRAND_PATCH, isProjectColor, type BrandColor } from "./colors";
