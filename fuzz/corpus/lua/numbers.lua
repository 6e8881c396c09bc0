A = {1.#INF, -1.#IND, 1.#QNAN, inf, -Infinity, NaN(ind), 5., .5, 1e999, 1E+2, 0xff, - - 3}
