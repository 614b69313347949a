; List building and traversal: make-range, map, reverse, append, assoc.
(define (make-range n)
  (let loop ((i n) (acc '()))
    (if (= i 0) acc (loop (- i 1) (cons i acc)))))
(define (sum l)
  (let loop ((l l) (acc 0))
    (if (null? l) acc (loop (cdr l) (+ acc (car l))))))
(define table (map (lambda (i) (cons i (* i i))) (make-range 200)))
(define (lookups i acc)
  (if (= i 0)
      acc
      (lookups (- i 1) (+ acc (cdr (assoc (+ 1 (modulo i 200)) table))))))
(define (rounds k acc)
  (if (= k 0)
      acc
      (let ((l (make-range 1000)))
        (rounds (- k 1)
               (+ acc
                  (sum (append (reverse l) (map (lambda (x) (* 2 x)) l))))))))
(display (rounds 500 0))
(newline)
(display (lookups 20000 0))
(newline)
