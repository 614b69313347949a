; Higher-order use: map, apply and lambdas, closures made in a loop.
(define (make-range n)
  (let loop ((i n) (acc '()))
    (if (= i 0) acc (loop (- i 1) (cons i acc)))))
(define (compose2 f g) (lambda (x) (f (g x))))
(define (adder k) (lambda (x) (+ x k)))
(define nums (make-range 100))
(define (step k acc)
  (if (= k 0)
      acc
      (step (- k 1)
            (+ acc
               (apply + (map (compose2 (adder k) (lambda (x) (* x 3))) nums))
               (apply max (map (lambda (x) (modulo (* x k) 97)) nums))))))
(display (step 8000 0))
(newline)
