; String building: number->string, string-append, string-length.
(define (join i n acc)
  (if (> i n)
      acc
      (join (+ i 1) n (string-append acc (number->string i)))))
(define (total k acc)
  (if (= k 0)
      acc
      (total (- k 1) (+ acc (string-length (join 1 300 ""))))))
(display (total 2000 0))
(newline)
