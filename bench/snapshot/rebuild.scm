; The same state built from source in a new process, for comparison with
; resuming it.
(define (build i acc) (if (= i 0) acc (build (- i 1) (cons (list i (* 2 i)) acc))))
(define lists (build 200000 '()))
(length lists)
