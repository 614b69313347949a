; Sorting with lib/sort.scm: a list and a vector of 50,000 pseudo-random
; integers, and a stable sort of 50,000 pairs by a key with many ties,
; each checked by a weighted sum of the result. Guile runs sort.guile.scm,
; the same with guile's own sort.
(load "lib/sort.scm")
(define (random-list n seed)
  (let loop ((i 0) (x seed) (acc '()))
    (if (= i n)
        acc
        (loop (+ i 1) (modulo (* x 16807) 2147483647) (cons x acc)))))
(define (weighted-sum l)
  (let loop ((l l) (i 1) (acc 0))
    (if (null? l) acc (loop (cdr l) (+ i 1) (modulo (+ acc (* i (modulo (car l) 1000))) 1000003)))))
(define numbers (random-list 50000 42))
(define pairs (map (lambda (x) (cons (modulo x 100) x)) (random-list 50000 7)))
(display (weighted-sum (sort numbers <)))
(newline)
(display (weighted-sum (vector->list (sort (list->vector numbers) >))))
(newline)
(display (weighted-sum (map cdr (sort pairs (lambda (a b) (< (car a) (car b)))))))
(newline)
