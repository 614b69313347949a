; Sorting with guile's own sort: sort.scm with guile's sort in place of
; lib/sort.scm.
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
