;; A = 1;
B = nilx = {}
-- end
