; The work of build-work.scm run again from source in a new process, for
; comparison with resuming its snapshot.
(define (build i acc) (if (= i 0) acc (build (- i 1) (cons (list i (* 2 i)) acc))))
(define lists (build 200000 '()))
(define (fib n) (if (< n 2) n (+ (fib (- n 1)) (fib (- n 2)))))
(fib 30)
(length lists)
