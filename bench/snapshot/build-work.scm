; The state users meet: the same 200,000 lists, then a computation that
; leaves about 0.8 GB of garbage, then the save (a compacted one, since
; the heap has long outgrown its first chunk).
(define (build i acc) (if (= i 0) acc (build (- i 1) (cons (list i (* 2 i)) acc))))
(define lists (build 200000 '()))
(define (fib n) (if (< n 2) n (+ (fib (- n 1)) (fib (- n 2)))))
(fib 30)
(portal-save "work.snap")
