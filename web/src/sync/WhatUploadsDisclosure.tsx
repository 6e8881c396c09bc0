import { useState } from "react";

import { Button } from "../ui";
import { CHAT_LOG_UPLOADS, WHAT_UPLOADS, WHAT_UPLOADS_TEXT } from "./texts";

export const WHAT_UPLOADS_ID = "what-tessary-uploads";

/** What Tessary uploads and what it never does, behind a button; closed whenever it is shown anew. */
export function WhatUploadsDisclosure() {
  const [open, setOpen] = useState(false);
  return (
    <div data-slot="what-uploads" className="grid gap-2">
      <div>
        <Button
          variant="outline"
          aria-expanded={open}
          aria-controls={WHAT_UPLOADS_ID}
          className="h-auto min-h-9 max-w-full py-1.5 text-left whitespace-normal"
          onClick={() => setOpen((shown) => !shown)}
        >
          {WHAT_UPLOADS}
        </Button>
      </div>
      {open && (
        <div id={WHAT_UPLOADS_ID} className="grid gap-2 text-sm text-muted-foreground">
          <p>{WHAT_UPLOADS_TEXT}</p>
          <p>{CHAT_LOG_UPLOADS}</p>
        </div>
      )}
    </div>
  );
}
