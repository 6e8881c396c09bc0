// The three logo drawings, by their addresses in the built page.
import horizontalLogo from "./tessary-horizontal.svg";
import fullLogo from "./tessary-logo.svg";
import markLogo from "./tessary-mark.svg";

// The emblem above the wordmark: the sign-in and first-run page (224 × 188).
export const logoUrl = fullLogo;
// The emblem with the wordmark to its right: the application bar from 36rem (134 × 28).
export const horizontalLogoUrl = horizontalLogo;
// The emblem alone: the application bar below 36rem (29 × 28).
export const markUrl = markLogo;
