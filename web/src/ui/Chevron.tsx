// A small arrow pointing right. The caller's classes are appended as given.
export function Chevron({ className = "" }: { className?: string }) {
  return (
    <svg
      data-slot="chevron"
      aria-hidden="true"
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      strokeWidth="2"
      className={`size-4 shrink-0 ${className}`.trim()}
    >
      <path d="M6 4l4 4-4 4" />
    </svg>
  );
}
