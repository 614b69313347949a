; Builds the benchmark state, 200,000 small lists (i 2i), and saves the
; whole heap to state.snap.
(define (build i acc) (if (= i 0) acc (build (- i 1) (cons (list i (* 2 i)) acc))))
(define lists (build 200000 '()))
(portal-save "state.snap")
