import { Row } from "../ui";
import { useStandInNotice } from "./standIn";

export type NoticePlacement = "bar" | "window" | "settings";

/**
 * The application-update notice in one of its three places. A stand-in of
 * self-update's notice: it shows the stand-in record's line, with the
 * placements' frames (the header's fixed width, the Settings page's update
 * row), and draws nothing without a notice or when it does not fit.
 */
export function UpdateNotice({ placement, fits = true }: { placement: NoticePlacement; fits?: boolean }) {
  const notice = useStandInNotice();
  if (notice === null || !fits) return null;
  if (placement === "settings") {
    return (
      <div data-update-row="" tabIndex={-1} className="card outline-none focus-visible:focus-halo">
        <ul className="grid">
          <Row state={notice.badge ?? "pending"} label={notice.line} value="" />
        </ul>
      </div>
    );
  }
  return (
    <div
      data-update-notice={placement}
      tabIndex={-1}
      className={
        placement === "bar"
          ? "mr-3 w-[19.75rem] shrink-0 text-sm font-semibold outline-none"
          : "max-w-[19.75rem] text-sm font-semibold outline-none"
      }
    >
      {notice.line}
    </div>
  );
}
