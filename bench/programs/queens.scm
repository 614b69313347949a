; N-queens over lists: count every placement of 8 queens, repeated.
(define (ok? row dist placed)
  (if (null? placed)
      #t
      (if (= (car placed) (+ row dist))
          #f
          (if (= (car placed) (- row dist))
              #f
              (if (= (car placed) row)
                  #f
                  (ok? row (+ dist 1) (cdr placed)))))))
(define (try row n placed)
  (if (> row n)
      0
      (+ (if (ok? row 1 placed) (place (cons row placed) n) 0)
         (try (+ row 1) n placed))))
(define (place placed n)
  (if (= (length placed) n)
      1
      (try 1 n placed)))
(define (repeat k acc)
  (if (= k 0) acc (repeat (- k 1) (+ acc (place '() 8)))))
(display (repeat 20 0))
(newline)
