; Hash tables with lib/tables.scm: 100,000 words counted with
; table-update! (5,000 distinct string keys), 50,000 integer keys set and
; all looked up, half of them deleted. Guile runs tables.guile.scm, the same
; over guile's own hash tables.
(load "lib/tables.scm")
(define words (make-table))
(define (count-words i x)
  (if (< i 100000)
      (begin
        (table-update! words (string-append "w" (number->string (modulo x 5000)))
                       (lambda (n) (+ n 1)) 0)
        (count-words (+ i 1) (modulo (* x 16807) 2147483647)))))
(count-words 0 42)
(define (sum-counts i acc)
  (if (= i 5000)
      acc
      (sum-counts (+ i 1) (+ acc (* i (table-ref words (string-append "w" (number->string i)) 0))))))
(display (list (table-count words) (sum-counts 0 0)))
(newline)
(define squares (make-table))
(define (fill i) (if (< i 50000) (begin (table-set! squares i (* i i)) (fill (+ i 1)))))
(fill 0)
(define (sum-squares i acc)
  (if (= i 50000) acc (sum-squares (+ i 1) (modulo (+ acc (table-ref squares i 0)) 1000003))))
(define (drop-odd i) (if (< i 50000) (begin (table-delete! squares i) (drop-odd (+ i 2)))))
(display (sum-squares 0 0))
(drop-odd 1)
(display " ")
(display (list (table-count squares) (sum-squares 0 0)))
(newline)
